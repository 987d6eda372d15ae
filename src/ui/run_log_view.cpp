#include "ui/run_log_view.h"

#include <QBoxLayout>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>

namespace stbflash {

CRunLogDialog::CRunLogDialog(RunLogBuffer& log, QWidget* parent) : QDialog(parent), m_log(log) {
  setObjectName(QStringLiteral("runLog"));
  setWindowTitle(QStringLiteral("Log"));
  setAccessibleName(QStringLiteral("Run log"));
  setAccessibleDescription(QStringLiteral("The events and protocol lines of the current run"));

  m_view = new QPlainTextEdit(this);
  m_view->setObjectName(QStringLiteral("runLogView"));
  m_view->setReadOnly(true);
  // Wrapped: a long failure text would otherwise scroll the short lines out
  // of sight sideways.
  m_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_view->setMaximumBlockCount(static_cast<int>(RunLogBuffer::kMaxLines));
  m_view->setAccessibleName(QStringLiteral("Log lines"));
  m_view->setAccessibleDescription(QStringLiteral("Time-stamped events and protocol lines of the run, oldest first"));
  QFont fixed = m_view->font();
  fixed.setStyleHint(QFont::Monospace);
  fixed.setFamily(QStringLiteral("monospace"));
  m_view->setFont(fixed);

  m_save = new QPushButton(QStringLiteral("Save..."), this);
  m_save->setObjectName(QStringLiteral("runLogSave"));
  m_save->setAccessibleName(QStringLiteral("Save log"));
  m_save->setAccessibleDescription(QStringLiteral("Saves the log lines shown to a file"));
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("runLogClose"));
  close->setAccessibleName(QStringLiteral("Close log"));
  close->setAccessibleDescription(QStringLiteral("Closes the log window; the log goes on"));
  // The window stays open beside the sheet, and a dialog's default button
  // takes Return typed anywhere in the sheet too (the sheet looks for one
  // among all its children, this window's buttons included): no button of
  // the log is a default one. Return presses the button that has the focus
  // (keyPressEvent).
  for (QPushButton* button : {m_save, close}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  connect(m_save, &QPushButton::clicked, this, &CRunLogDialog::OnSave);
  connect(close, &QPushButton::clicked, this, &QDialog::hide);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_save);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_view, 1);
  layout->addLayout(buttons);
  resize(640, 360);

  // Threads only post the wake-up; the lines are taken here, on this
  // thread. The wake-up runs under the log's lock, and the destructor
  // stops it under the same lock before the dialog goes; Qt drops a call
  // already posted to a receiver that has gone.
  m_log.SetWake([this] { QMetaObject::invokeMethod(this, "TakeNewLines", Qt::QueuedConnection); });
  TakeNewLines();
}

CRunLogDialog::~CRunLogDialog() { m_log.SetWake(nullptr); }

void CRunLogDialog::StartRun(const std::string& header) {
  m_log.Clear();
  m_view->clear();
  m_log.AddLine(header);
  TakeNewLines();
}

void CRunLogDialog::TakeNewLines() {
  for (const std::string& line : m_log.TakeNew()) m_view->appendPlainText(QString::fromStdString(line));
}

void CRunLogDialog::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

bool CRunLogDialog::SaveTo(const QString& path, QString* error) const {
  QSaveFile file(path);
  bool ok = file.open(QIODevice::WriteOnly);
  for (const std::string& line : m_log.Lines()) {
    if (!ok) break;
    ok = file.write(line.data(), static_cast<qint64>(line.size())) == static_cast<qint64>(line.size()) &&
         file.write("\n", 1) == 1;
  }
  if (ok) ok = file.commit();
  if (!ok && error) *error = file.errorString();
  return ok;
}

void CRunLogDialog::OnSave() {
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("log"));
  dialog.setNameFilters({QStringLiteral("Log Files (*.log)"), QStringLiteral("All Files (*)")});
  dialog.selectFile(QStringLiteral("stbflash-run.log"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  QString why;
  if (!SaveTo(path, &why)) {
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("The log could not be saved to %1.\n\n%2").arg(path, why));
  }
}

}  // namespace stbflash
