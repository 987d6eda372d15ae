// Driving the real wizard widgets in tests: answering its modal dialogs,
// clicking its buttons, choosing list entries, finding controls by id.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

namespace stbflash {
class CMyPropertySheet;
}  // namespace stbflash
class QAbstractButton;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace uitest {

using stbflash::CMyPropertySheet;

struct SeenMessage {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  bool yesNo;
  QString details;  // behind "Show Details..."
};

// Answers the message boxes and file dialogs that open while it lives,
// from inside their own event loops. Message boxes get the planned answers
// in order, then Yes (or OK); file dialogs get the planned paths in order
// (an empty path cancels), then Cancel. A box a file dialog opens itself
// (its question before replacing a file) is answered as any other box.
class ModalDriver : public QObject {
  Q_OBJECT

 public:
  ModalDriver();
  void PlanAnswer(QMessageBox::StandardButton answer) { m_answers.push_back(answer); }
  void PlanFile(const QString& path) { m_files.push_back(path); }
  // Message boxes stay open (recorded once) until `release` is true; the
  // threads' changes go on meanwhile, served by the box's own event loop.
  void HoldUntil(std::function<bool()> release) { m_release = std::move(release); }

  std::vector<SeenMessage> messages;
  std::vector<QFileDialog::AcceptMode> fileDialogs;
  // Texts of the boxes seen so far, in order.
  QStringList Texts() const;

 private:
  void Poll();
  QTimer m_timer;
  std::deque<QMessageBox::StandardButton> m_answers;
  std::deque<QString> m_files;
  QSet<QMessageBox*> m_seen;
  std::function<bool()> m_release;
  // A file dialog is being answered: a box that opens meanwhile (the Save As
  // dialog's replace question) is served from inside its accept.
  bool m_bAnsweringFile = false;
};

// A mouse click, as the operator gives it (nothing happens on a disabled
// button).
void Click(QAbstractButton* button);
// The operator choosing entry `index` of a drop-down list.
void Choose(QComboBox* list, int index);

QPushButton* SheetButton(CMyPropertySheet& sheet, int command);
QLabel* Label(CMyPropertySheet& sheet, int id);
QProgressBar* Bar(CMyPropertySheet& sheet, int id);
// Enabled state of Back, Next, Finished, Cancel, Exit as "10001"-like text,
// which reads well in a failed expectation.
QString ButtonStates(CMyPropertySheet& sheet);

// Waits up to `limitMs` for `condition`, running the event loop meanwhile.
// Unlike QTest::qWaitFor, which sleeps between its looks, the loop serves a
// thread's waited-for change as soon as it is handed over.
template <typename Condition>
bool WaitFor(Condition condition, int limitMs = 20000) {
  if (condition()) return true;
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer clock;
  clock.start();
  bool met = false;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (condition()) {
      met = true;
      loop.quit();
    } else if (clock.elapsed() > limitMs) {
      loop.quit();
    }
  });
  poll.start(2);
  loop.exec();
  return met;
}

}  // namespace uitest
