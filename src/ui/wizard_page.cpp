#include "ui/wizard_page.h"

#include <QBoxLayout>
#include <QLabel>

#include "ui/side_picture.h"

CWizardPage::CWizardPage(CMyPropertySheet& sheet) : m_sheet(sheet), m_dlu(font()) {}

QBoxLayout* CWizardPage::BuildFrame(int contentLeft) {
  // Pages are 159 units high; the picture runs down the whole height.
  constexpr int kPageHeight = 159;
  setMinimumHeight(m_dlu.Y(kPageHeight));
  auto* frame = new QHBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->setSpacing(0);
  // The picture is 92 units wide at the page's left edge.
  constexpr int kPictureWidth = 92;
  auto* picture = new CSidePicture(this);
  picture->setFixedWidth(m_dlu.X(kPictureWidth));
  frame->addWidget(picture);
  frame->addSpacing(m_dlu.X(contentLeft - kPictureWidth));
  auto* content = new QVBoxLayout;
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(0);
  frame->addLayout(content, 1);
  return content;
}

QLabel* CWizardPage::NewControlLabel(int id, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::number(id));
  label->setTextFormat(Qt::PlainText);
  return label;
}
