#include "ui/transfer_page.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <iterator>
#include <utility>

#include "session/shared_state.h"
#include "ui/page_reporter.h"
#include "ui/run_log_buffer.h"
#include "ui/run_log_view.h"
#include "ui/wizard_run_observer.h"
#include "ui/wizard_sheet.h"

namespace stbflash {

namespace {

// Page layout in dialog units.
constexpr int kContentLeft = 117;
constexpr int kStatusWidth = 127;
constexpr int kMarkWidth = 22;
constexpr int kResultHeight = 50;

QLabel* NewLabel(int id, const QString& text, QWidget* parent) {
  QLabel* label = CWizardPage::NewControlLabel(id, text, parent);
  // The status lines keep their place while hidden, as fixed controls do.
  QSizePolicy policy = label->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  label->setSizePolicy(policy);
  return label;
}

}  // namespace

CMyPropertyPage2::CMyPropertyPage2(CMyPropertySheet& sheet) : CWizardPage(sheet) {
  QBoxLayout* content = BuildFrame(kContentLeft);
  content->addSpacing(m_dlu.Y(20));

  auto* grid = new QGridLayout;
  grid->setContentsMargins(m_dlu.X(125 - kContentLeft), 0, m_dlu.X(4), 0);
  grid->setHorizontalSpacing(m_dlu.X(6));
  grid->setVerticalSpacing(m_dlu.Y(5));
  grid->setColumnMinimumWidth(0, m_dlu.X(kStatusWidth));
  grid->setColumnMinimumWidth(1, m_dlu.X(kMarkWidth));
  grid->setColumnStretch(0, 1);

  QLabel* status1 = NewLabel(kCtlStatus1, QStringLiteral("Serial port status ..."), this);
  status1->setMinimumHeight(m_dlu.Y(20));
  status1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(status1, 0, 0);
  grid->addWidget(NewLabel(kCtlDone1, QStringLiteral("Done"), this), 0, 1, Qt::AlignTop);
  grid->addWidget(NewLabel(kCtlStatus2, QStringLiteral("Connectting..."), this), 1, 0);
  grid->addWidget(NewLabel(kCtlDone2, QStringLiteral("Done"), this), 1, 1);
  grid->addWidget(NewLabel(kCtlStatus3, QString(), this), 2, 0);
  grid->addWidget(NewLabel(kCtlDone3, QStringLiteral("Done"), this), 2, 1);

  auto* bar = new QProgressBar(this);
  bar->setObjectName(QString::number(kCtlTransferBar));
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);  // the percentage has its own label
  bar->setFixedHeight(m_dlu.Y(11));
  QSizePolicy barPolicy = bar->sizePolicy();
  barPolicy.setRetainSizeWhenHidden(true);
  bar->setSizePolicy(barPolicy);
  grid->addWidget(bar, 3, 0);
  grid->addWidget(NewLabel(kCtlTransferPct, QString(), this), 3, 1);
  content->addLayout(grid);
  content->addSpacing(m_dlu.Y(6));

  // The result text and the failure text share the area below the bar; at
  // most one of them is shown.
  auto* texts = new QGridLayout;
  texts->setContentsMargins(0, 0, m_dlu.X(4), 0);
  texts->setRowMinimumHeight(0, m_dlu.Y(kResultHeight));
  for (int id : {kCtlResultText, kCtlFailureText}) {
    QLabel* text = NewLabel(id, QString(), this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    texts->addWidget(text, 0, 0);
  }
  content->addLayout(texts);
  content->addStretch(1);

  for (int id : {kCtlStatus1, kCtlStatus2, kCtlStatus3, kCtlDone1, kCtlDone2, kCtlDone3, kCtlTransferBar,
                 kCtlTransferPct, kCtlResultText, kCtlFailureText}) {
    findChild<QWidget*>(QString::number(id))->hide();
  }

  // Below the page's own controls: the time of the data phase and the run's
  // log.
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(m_dlu.X(125 - kContentLeft), 0, m_dlu.X(4), 0);
  QLabel* time = NewLabel(kCtlTransferTime, QString(), this);
  time->setAccessibleName(QStringLiteral("Transfer time"));
  time->setAccessibleDescription(QStringLiteral("Elapsed time, rate and time left of the transfer"));
  time->hide();
  bottom->addWidget(time, 1);
  m_logButton = new QPushButton(QStringLiteral("Log"), this);
  m_logButton->setObjectName(QStringLiteral("runLogButton"));
  m_logButton->setAccessibleName(QStringLiteral("Log"));
  m_logButton->setAccessibleDescription(QStringLiteral("Shows the run's events and protocol lines"));
  bottom->addWidget(m_logButton);
  content->addLayout(bottom);
  m_runLog = new CRunLogDialog(WizardRunLog(), this);
  connect(m_logButton, &QPushButton::clicked, this, [this] {
    m_runLog->show();
    m_runLog->raise();
    m_runLog->activateWindow();
  });
  SetUpAccessibility();
}

void CMyPropertyPage2::SetUpAccessibility() {
  auto label = [this](int id) { return findChild<QLabel*>(QString::number(id)); };
  for (int id : {kCtlStatus1, kCtlStatus2, kCtlStatus3}) {
    MarkLiveText(label(id), LiveText::kStatus, QStringLiteral("Step of the run"));
  }
  MarkLiveText(label(kCtlResultText), LiveText::kStatus, QStringLiteral("Result of the run"));
  MarkLiveText(label(kCtlFailureText), LiveText::kAlert, QStringLiteral("Failure of the run"));
  SetAccessible(findChild<QWidget*>(QString::number(kCtlTransferBar)), QStringLiteral("Transfer progress"),
                QStringLiteral("Share of the data moved so far"));
  // The percentage is named by its text, as the eye reads it.
  label(kCtlTransferPct)->setAccessibleDescription(QStringLiteral("Transfer progress in percent"));
  // A "Done" mark alone says nothing: it is named after the step of its
  // line, once that line shows the step (line 1 serves two steps in turn).
  for (auto [mark, line] : {std::pair{kCtlDone1, kCtlStatus1}, {kCtlDone2, kCtlStatus2}, {kCtlDone3, kCtlStatus3}}) {
    QLabel* done = label(mark);
    m_doneLines.insert(done, label(line));
    done->setAccessibleDescription(QStringLiteral("The step on its left has finished"));
    NameDoneMark(done);
    done->installEventFilter(this);
  }
}

bool CMyPropertyPage2::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    if (auto* done = qobject_cast<QLabel*>(watched); done && m_doneLines.contains(done)) NameDoneMark(done);
  }
  return CWizardPage::eventFilter(watched, event);
}

void CMyPropertyPage2::NameDoneMark(QLabel* done) {
  done->setAccessibleName(StepDoneName(m_doneLines.value(done)->text()));
}

QString CMyPropertyPage2::StepDoneName(const QString& status) {
  // The steps' own status texts; another text gives its first line.
  static const std::pair<const char*, const char*> kSteps[] = {
      {"Synchronizing STBs", "Synchronisation done"},
      {"Check serial port status", "Serial port check done"},
      {"Start downloading", "Download done"},
      {"STB data dumping", "Data dump done"},
  };
  for (const auto& [start, name] : kSteps) {
    if (status.startsWith(QLatin1String(start))) return QString::fromLatin1(name);
  }
  QString step = status.section(QLatin1Char('\n'), 0, 0).trimmed();
  while (step.endsWith(QLatin1Char('.'))) step.chop(1);
  step = step.trimmed();
  return step.isEmpty() ? QStringLiteral("Step done") : step + QStringLiteral(" done");
}

void CMyPropertyPage2::StartRunLog() {
  const SharedState& state = m_sheet.Run().Settings();
  std::string header = std::string("run: ") + (state.m_nOperation == 0 ? "Upgrade" : "Data dump") + ", port " +
                       state.m_strPortPath + ", " + std::to_string(state.m_nBaudRate) + " bit/s, parity " +
                       ParityName(state.m_nParity) + ", file " + state.m_strFileName;
  m_runLog->StartRun(header);
}

void CMyPropertyPage2::OnSetActive() {
  m_sheet.EnableButton(kButtonBack, false);
  m_sheet.EnableButton(kButtonNext, false);
  m_sheet.EnableButton(kButtonFinish, false);
  m_sheet.EnableButton(kButtonCancel, true);
  m_sheet.FocusButton(kButtonCancel);
  // Whatever an earlier run showed goes; the threads show what this run does.
  for (int id : {kCtlStatus1, kCtlStatus2, kCtlStatus3, kCtlDone1, kCtlDone2, kCtlDone3, kCtlTransferBar,
                 kCtlTransferPct, kCtlResultText, kCtlFailureText}) {
    m_sheet.ShowControl(id, false);
  }
  m_sheet.ShowControl(kCtlTransferTime, false);
  StartRunLog();
  m_sheet.Run().SharedSession().SetStopped(0);
  m_sheet.SetTitleStep(m_sheet.Run().Settings().m_nOperation == 0 ? QStringLiteral(" - Step 2: Download")
                                                                  : QStringLiteral(" - Step 2: Data dump"));
  m_sheet.PostStartConnect();
}

int CMyPropertyPage2::OnWizardBack() {
  // In an upgrade whose run was neither cancelled nor failed, Back is enabled
  // only once the download is in the box and the worker waits for the go-
  // ahead: tell it to give up. A failure shows its text before it enables
  // Back and marks the run stopped only afterwards, so the visible failure
  // text is what tells the two apart while the report is still finishing.
  QWidget* failure = m_sheet.FindControl(kCtlFailureText);
  const SharedState& state = m_sheet.Run().Settings();
  const bool burnPending = state.m_nOperation == 0 && state.m_bStopped.load() == 0 && failure->isHidden();
  if (burnPending) {
    m_sheet.Run().SharedSession().SetCancelFlag(1);
    m_sheet.ShowMessage(QStringLiteral("You will cancel upgradeing! "),
                        QString::fromLatin1(CMyPropertySheet::kProgramName), kIconExclamation, kMbOk);
    // The download cleared the flag before it enabled Back, so the flag set
    // above stands when the worker wakes and finds it.
    m_sheet.Run().GoAhead();
  }
  return kPageConfigure;
}

int CMyPropertyPage2::OnWizardNext() { return m_sheet.Run().Settings().m_nOperation == 0 ? kPageBurn : kPageConfigure; }

}  // namespace stbflash
