#include "wizard_driver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "ui/wizard_sheet.h"

using namespace stbflash;

namespace uitest {

ModalDriver::ModalDriver() {
  m_timer.setInterval(5);
  connect(&m_timer, &QTimer::timeout, this, &ModalDriver::Poll);
  m_timer.start();
}

QStringList ModalDriver::Texts() const {
  QStringList texts;
  for (const SeenMessage& seen : messages) texts << seen.text;
  return texts;
}

void ModalDriver::Poll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
      if (!m_seen.contains(box)) {
        m_seen.insert(box);
        connect(box, &QObject::destroyed, this, [this, box] { m_seen.remove(box); });
        messages.push_back({box->windowTitle(), box->text(), box->icon(), box->button(QMessageBox::Yes) != nullptr,
                            box->detailedText()});
      }
      if (m_release) {
        if (!m_release()) continue;
        m_release = nullptr;
      }
      QMessageBox::StandardButton answer = QMessageBox::NoButton;
      if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
      }
      QAbstractButton* button = answer != QMessageBox::NoButton ? box->button(answer) : nullptr;
      if (!button)
        button = box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok);
      if (button) button->click();
      return;  // one dialog per tick: the click ends that box's loop first
    }
    if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
      if (m_bAnsweringFile) continue;
      fileDialogs.push_back(dialog->acceptMode());
      QString path;
      if (!m_files.empty()) {
        path = m_files.front();
        m_files.pop_front();
      }
      if (path.isEmpty()) {
        dialog->reject();
      } else {
        dialog->selectFile(path);
        // Accepted from the dialog's own event loop rather than from this
        // timer's tick: a question it asks then runs a loop in which this
        // timer fires again (Qt does not re-enter a timer's own handler).
        m_bAnsweringFile = true;
        QTimer::singleShot(0, dialog, [this, dialog] {
          static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as its Open or Save button does
          m_bAnsweringFile = false;
        });
      }
      return;
    }
  }
}

void Click(QAbstractButton* button) {
  // A check box takes clicks on its box and its text only, at its left.
  QPoint where = qobject_cast<QCheckBox*>(button) ? QPoint(4, button->height() / 2) : button->rect().center();
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, where);
}

void Choose(QComboBox* list, int index) {
  list->setCurrentIndex(index);
  emit list->activated(index);
}

QPushButton* SheetButton(CMyPropertySheet& sheet, int command) {
  return sheet.findChild<QPushButton*>(QString::number(command), Qt::FindDirectChildrenOnly);
}

QLabel* Label(CMyPropertySheet& sheet, int id) { return qobject_cast<QLabel*>(sheet.FindControl(id)); }

QProgressBar* Bar(CMyPropertySheet& sheet, int id) { return qobject_cast<QProgressBar*>(sheet.FindControl(id)); }

QString ButtonStates(CMyPropertySheet& sheet) {
  QString states;
  for (int command : {CMyPropertySheet::kCmdBack, CMyPropertySheet::kCmdNext, CMyPropertySheet::kCmdFinish,
                      CMyPropertySheet::kCmdCancel, CMyPropertySheet::kCmdExit}) {
    states += SheetButton(sheet, command)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
  }
  return states;
}

}  // namespace uitest
