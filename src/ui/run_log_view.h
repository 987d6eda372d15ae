// The run's log in a window of its own: a read-only view of the events and
// protocol lines of the current run, kept up to date while the run goes on,
// and "Save..." to keep it in a file.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "ui/run_log_buffer.h"

class QPlainTextEdit;
class QPushButton;

namespace stbflash {

class CRunLogDialog : public QDialog {
  Q_OBJECT

 public:
  CRunLogDialog(RunLogBuffer& log, QWidget* parent);
  ~CRunLogDialog() override;

  QPlainTextEdit* View() const { return m_view; }
  // A new run: the log and the view start empty, then `header`.
  void StartRun(const std::string& header);
  // UI thread: appends what the threads have added since the last look.
  Q_INVOKABLE void TakeNewLines();
  // Writes the kept lines to `path` through a temporary file that replaces
  // it only once complete; on failure *error says why and `path` is as it
  // was.
  bool SaveTo(const QString& path, QString* error) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnSave();

  RunLogBuffer& m_log;
  QPlainTextEdit* m_view = nullptr;
  QPushButton* m_save = nullptr;
};

}  // namespace stbflash
