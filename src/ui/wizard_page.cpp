#include "ui/wizard_page.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>

#include "ui/side_picture.h"

namespace stbflash {

namespace {

constexpr const char* kLiveTextProperty = "stbflashLiveText";

// The accessible side of a live text: a label whose role says how a screen
// reader should treat it, named by its current text.
class CLiveTextAccessible : public QAccessibleWidget {
 public:
  CLiveTextAccessible(QLabel* label, QAccessible::Role role) : QAccessibleWidget(label, role) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      return static_cast<const QLabel*>(widget())->text();
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* LiveTextFactory(const QString&, QObject* object) {
  auto* label = qobject_cast<QLabel*>(object);
  if (!label) return nullptr;
  const QVariant kind = label->property(kLiveTextProperty);
  if (!kind.isValid()) return nullptr;
  return new CLiveTextAccessible(label, static_cast<LiveText>(kind.toInt()) == LiveText::kAlert
                                            ? QAccessible::AlertMessage
                                            : QAccessible::StaticText);
}

// Tells screen readers once more when a live text appears: the threads set
// a text while it is hidden and show it afterwards.
class CLiveTextWatcher : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      const bool alert = static_cast<LiveText>(watched->property(kLiveTextProperty).toInt()) == LiveText::kAlert;
      QAccessibleEvent changed(watched, alert ? QAccessible::Alert : QAccessible::NameChanged);
      QAccessible::updateAccessibility(&changed);
    }
    return false;
  }
};

}  // namespace

void SetAccessible(QWidget* control, const QString& name, const QString& description) {
  control->setAccessibleName(name);
  control->setAccessibleDescription(description);
}

void SetBuddy(QLabel* label, QWidget* control, const QString& description) {
  label->setBuddy(control);
  // A single "&" marks the mnemonic; "&&" stands for one "&".
  const QString text = label->text();
  QString name;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    name += text[i];
  }
  SetAccessible(control, name, description);
}

void MarkLiveText(QLabel* label, LiveText kind, const QString& description) {
  // The factory must be in place before the label's interface is first made
  // (Qt keeps it from then on); the newest factory is asked first.
  static const bool installed = [] {
    QAccessible::installFactory(LiveTextFactory);
    return true;
  }();
  (void)installed;
  label->setProperty(kLiveTextProperty, static_cast<int>(kind));
  // A label given its text while a screen reader listens already has the
  // plain label's interface: drop it, so that the next one comes from the
  // factory with the live text's role.
  QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(label);
  if (existing && !dynamic_cast<CLiveTextAccessible*>(existing)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
  }
  label->setAccessibleDescription(description);
  label->installEventFilter(new CLiveTextWatcher(label));
}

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

}  // namespace stbflash
