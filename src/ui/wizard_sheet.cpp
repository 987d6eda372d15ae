#include "ui/wizard_sheet.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "base/version.h"
#include "link/serial_port.h"
#include "run/run.h"
#include "session/shared_state.h"
#include "ui/page_reporter.h"
#include "ui/run_log_buffer.h"
#include "ui/wizard_reporter.h"
#include "ui/wizard_run_observer.h"

namespace stbflash {

namespace {

QPushButton* NewButton(int command, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::number(command));
  return button;
}

QMessageBox::Icon ToQtIcon(int icon) {
  switch (icon) {
    case kIconError:
      return QMessageBox::Critical;
    case kIconWarning:
    case kIconExclamation:
      return QMessageBox::Warning;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

CMyPropertySheet::CMyPropertySheet(const QString& caption, QWidget* parent, int selectPage)
    : QDialog(parent), m_page1(*this), m_page2(*this), m_page3(*this) {
  setWindowTitle(caption);
  m_run->Settings().m_bBusy.store(0);
  DialogUnits dlu(font());

  m_stack = new QStackedWidget(this);
  m_stack->addWidget(&m_page1);
  m_stack->addWidget(&m_page2);
  m_stack->addWidget(&m_page3);

  m_back = NewButton(kCmdBack, QStringLiteral("< Back"), this);
  m_next = NewButton(kCmdNext, QStringLiteral("Next >"), this);
  m_finish = NewButton(kCmdFinish, QStringLiteral("Finished"), this);
  m_cancel = NewButton(kCmdCancel, QStringLiteral("Cancel"), this);
  m_exit = NewButton(kCmdExit, QStringLiteral("Exit"), this);
  // Enter presses Next unless another button has the focus.
  m_next->setDefault(true);
  // Screen readers say the buttons' names, not their arrows.
  SetAccessible(m_back, QStringLiteral("Back"), QStringLiteral("Goes back to the Configure page"));
  SetAccessible(m_next, QStringLiteral("Next"), QStringLiteral("Goes on to the next step"));
  SetAccessible(m_finish, QStringLiteral("Finished"), QStringLiteral("Ends the program"));
  SetAccessible(m_cancel, QStringLiteral("Cancel"), QStringLiteral("Asks the running transfer to stop"));
  SetAccessible(m_exit, QStringLiteral("Exit"), QStringLiteral("Ends the program, asking first while a run is busy"));

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(dlu.X(4));
  buttons->addStretch(1);
  auto* backNext = new QHBoxLayout;
  backNext->setSpacing(0);
  backNext->addWidget(m_back);
  backNext->addWidget(m_next);
  buttons->addLayout(backNext);
  for (QPushButton* button : {m_finish, m_cancel, m_exit}) buttons->addWidget(button);
  for (QPushButton* button : {m_back, m_next, m_finish, m_cancel, m_exit}) button->setMinimumWidth(dlu.X(50));

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(dlu.X(7), dlu.Y(7), dlu.X(7), dlu.Y(7));
  layout->setSpacing(dlu.Y(7));
  layout->addWidget(m_stack, 1);
  layout->addWidget(line);
  layout->addLayout(buttons);

  connect(m_back, &QPushButton::clicked, this, &CMyPropertySheet::OnBack);
  connect(m_next, &QPushButton::clicked, this, &CMyPropertySheet::OnNext);
  connect(m_finish, &QPushButton::clicked, this, &CMyPropertySheet::OnFinish);
  connect(m_cancel, &QPushButton::clicked, this, &CMyPropertySheet::OnCancel);
  connect(m_exit, &QPushButton::clicked, this, &CMyPropertySheet::OnExit);

  // A fixed-size window, as a wizard is: the largest page decides.
  setFixedSize(sizeHint());

  m_strTitle = QStringLiteral("STB NURM Upgrade " STBFLASH_VERSION " ");
  SetTitleStep(QStringLiteral(" - Step 1: Configure"));

  CWizardReporter::Instance().Attach(this);
  // The run's events reach the pages and the run log (m_observer); the
  // protocol layers' lines reach the log.
  m_run->SetProtocolLog(WizardProtocolLog);
  SetActivePage(selectPage);
}

CMyPropertySheet::~CMyPropertySheet() {
  if (!m_bEnded) {
    m_bEnded = true;
    StopRunThreads();
  }
  CWizardReporter::Instance().Detach();
  // The pages are members: take them out of the stack before it goes.
  for (CWizardPage* page : {static_cast<CWizardPage*>(&m_page1), static_cast<CWizardPage*>(&m_page2),
                            static_cast<CWizardPage*>(&m_page3)}) {
    m_stack->removeWidget(page);
    page->setParent(nullptr);
  }
}

CWizardPage* CMyPropertySheet::Page(int index) {
  switch (index) {
    case kPageConfigure:
      return &m_page1;
    case kPageTransfer:
      return &m_page2;
    case kPageBurn:
      return &m_page3;
    default:
      return nullptr;
  }
}

int CMyPropertySheet::ActivePage() const { return m_stack->currentIndex(); }

void CMyPropertySheet::SetActivePage(int index) {
  CWizardPage* page = Page(index);
  if (!page) return;
  m_bFocusAwaitsButton = false;
  m_stack->setCurrentWidget(page);
  page->OnSetActive();
  SettleFocus(true);
}

void CMyPropertySheet::SetTitleStep(const QString& step) { setWindowTitle(m_strTitle + step); }

QPushButton* CMyPropertySheet::Button(int button) const {
  switch (button) {
    case kButtonBack:
      return m_back;
    case kButtonNext:
      return m_next;
    case kButtonFinish:
      return m_finish;
    case kButtonCancel:
      return m_cancel;
    default:
      return nullptr;
  }
}

void CMyPropertySheet::EnableButton(int button, bool enable) {
  if (QPushButton* target = Button(button)) target->setEnabled(enable);
  SettleFocus(false);
}

void CMyPropertySheet::FocusButton(int button) {
  QPushButton* target = Button(button);
  if (!target) return;
  target->setFocus(Qt::OtherFocusReason);
  m_bFocusAwaitsButton = false;
}

void CMyPropertySheet::SetWizardButtons(int flags) {
  m_back->setEnabled((flags & kButtonBack) != 0);
  m_next->setEnabled((flags & kButtonNext) != 0);
  m_finish->setEnabled((flags & kButtonFinish) != 0);
  SettleFocus(false);
}

QWidget* CMyPropertySheet::FindControl(int id) const {
  const QString name = QString::number(id);
  switch (id) {
    case kCtlBurnWarning:
    case kCtlBurnBar:
    case kCtlBurnPct:
    case kCtlBurnSuccess:
    case kCtlBurnFailure:
    case kCtlBurnTime:
      return m_page3.findChild<QWidget*>(name);
    default:
      return m_page2.findChild<QWidget*>(name);
  }
}

void CMyPropertySheet::SetControlText(int id, const QString& text) {
  QWidget* control = FindControl(id);
  if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(text);
  }
}

void CMyPropertySheet::ShowControl(int id, bool show) {
  if (QWidget* control = FindControl(id)) control->setVisible(show);
  SettleFocus(false);
}

void CMyPropertySheet::SetProgressRange(int id, int low, int high) {
  if (auto* bar = qobject_cast<QProgressBar*>(FindControl(id))) bar->setRange(low, high);
}

void CMyPropertySheet::SetProgressPos(int id, int pos) {
  if (auto* bar = qobject_cast<QProgressBar*>(FindControl(id))) bar->setValue(pos);
}

int CMyPropertySheet::ShowMessage(const QString& text, const QString& caption, int icon, int buttons, bool defaultNo,
                                  const QString& details) {
  QMessageBox box(ToQtIcon(icon), caption, text,
                  buttons == kMbYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, this);
  if (!details.isEmpty()) box.setDetailedText(details);
  if (defaultNo && buttons == kMbYesNo) box.setDefaultButton(QMessageBox::No);
  const int rc = box.exec();
  switch (rc) {
    case QMessageBox::Yes:
      return kAnswerYes;
    case QMessageBox::No:
      return kAnswerNo;
    default:
      return kAnswerOk;
  }
}

void CMyPropertySheet::RunPendingChanges() { CWizardReporter::Instance().RunPending(); }

void CMyPropertySheet::keyPressEvent(QKeyEvent* event) {
  // Escape does nothing on any page; leaving goes through Exit only.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CMyPropertySheet::closeEvent(QCloseEvent* event) {
  // The close box follows the exit rule; the window itself goes only
  // through EndWizard.
  event->ignore();
  if (!m_bEnded) OnExit();
}

void CMyPropertySheet::reject() {
  // A dialog's reject (Escape, the close box) never closes the wizard.
}

void CMyPropertySheet::OnBack() {
  CWizardPage* page = Page(ActivePage());
  int target = page ? page->OnWizardBack() : CWizardPage::kStay;
  if (target != CWizardPage::kStay && !m_bEnded) SetActivePage(target);
  SettleFocus(true);
}

void CMyPropertySheet::OnNext() {
  CWizardPage* page = Page(ActivePage());
  int target = page ? page->OnWizardNext() : CWizardPage::kStay;
  if (target != CWizardPage::kStay && !m_bEnded) SetActivePage(target);
  // A page that stays may have disabled Next under the focus (a file that
  // fails the check).
  SettleFocus(true);
}

bool CMyPropertySheet::focusNextPrevChild(bool next) {
  // Qt passes the focus of a control that has just been disabled or hidden
  // on along the tab chain, which ends at Exit. Here it is not passed on:
  // SettleFocus places it once the change is complete.
  if (QWidget* focus = focusWidget(); focus && !TakesFocus(focus)) return false;
  return QDialog::focusNextPrevChild(next);
}

bool CMyPropertySheet::TakesFocus(const QWidget* control) const {
  return control->window() == this && control->isEnabled() && control->isVisibleTo(this) &&
         control->focusPolicy() != Qt::NoFocus;
}

void CMyPropertySheet::SettleFocus(bool pageSettled) {
  if (m_bEnded || !m_next) return;
  QWidget* focus = focusWidget();
  const bool held = focus && TakesFocus(focus);
  if (held && !m_bFocusAwaitsButton) return;
  for (QPushButton* expected : {m_next, m_back}) {
    if (TakesFocus(expected)) {
      expected->setFocus(Qt::OtherFocusReason);
      m_bFocusAwaitsButton = false;
      return;
    }
  }
  // Until the button comes, a control the focus has found meanwhile keeps
  // it (the window's activation gives it to the first one enabled).
  if (held || !pageSettled) return;
  QWidget* page = m_stack->currentWidget();
  for (QWidget* control = page->nextInFocusChain(); control != page && control != this;
       control = control->nextInFocusChain()) {
    if (page->isAncestorOf(control) && TakesFocus(control) && (control->focusPolicy() & Qt::TabFocus) != 0) {
      control->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  // Nothing to go to (the Burn page while it burns): no control keeps the
  // focus, Enter reaches the default button, Next, which is disabled, and
  // the next button the page enables takes the focus.
  m_bFocusAwaitsButton = true;
  if (focus) focus->clearFocus();
}

void CMyPropertySheet::OnFinish() {
  CWizardPage* page = Page(ActivePage());
  if (page && page->OnWizardFinish()) EndWizard();
}

void CMyPropertySheet::OnCancel() {
  const bool upgrade = m_run->Settings().m_nOperation == 0;
  int answer = ShowMessage(upgrade ? QStringLiteral("Downloading..., are you sure to cancel?")
                                   : QStringLiteral("Dumping..., are you sure to cancel?"),
                           QStringLiteral("Abort"), kIconExclamation, kMbYesNo);
  if (answer != kAnswerYes) return;
  // The run went on while the question was open. If meanwhile it ended or
  // reached a point that cannot be cancelled (the download is in the box and
  // the worker waits for the go-ahead), Cancel has been disabled and the
  // answer comes too late: a flag set now would stay behind, marking the
  // finished download as stopped or cancelling the next run at its start.
  if (!m_cancel->isEnabled() || ActivePage() != kPageTransfer) return;
  m_run->SharedSession().SetStopped(1);
  m_run->SharedSession().SetCancelFlag(1);
}

void CMyPropertySheet::OnExit() {
  if (m_bEnded) return;
  if (m_run->Settings().m_bBusy.load() != 0 &&
      ShowMessage(QStringLiteral("Are you sure to exit?"), QStringLiteral("Exit"), kIconExclamation, kMbYesNo) !=
          kAnswerYes) {
    return;
  }
  EndWizard();
}

void CMyPropertySheet::PostStartConnect() {
  m_bStartPending = true;
  m_startDeadline = QDeadlineTimer(m_nPreviousRunWaitMs);
  QTimer::singleShot(0, this, &CMyPropertySheet::StartConnect);
}

void CMyPropertySheet::StartConnect() {
  if (!m_bStartPending || m_bEnded || ActivePage() != kPageTransfer) return;
  // The threads of the previous run may still be finishing (rebooting the
  // box, closing the port, or waking from the burn event to give up). This
  // run starts only after they have ended: a connect thread started earlier
  // would find the port taken, the old worker's close would close this
  // run's port and clear its busy flag, and clearing the flags below under
  // a waking worker could make it burn.
  if (m_run->ThreadsRunning()) {
    if (!m_startDeadline.hasExpired()) {
      QTimer::singleShot(20, this, &CMyPropertySheet::StartConnect);
    } else {
      m_bStartPending = false;
      FailBehindPreviousRun();
    }
    return;
  }
  m_bStartPending = false;
  // A run starts uncancelled, unless the operator has already confirmed
  // Cancel on this entry. Start drops a go-ahead that no worker took (the
  // previous run failed or ended while one was given), so this run's worker
  // cannot burn without the Burn page, and prepares the firmware while the
  // box comes up.
  m_run->Start(m_run->Settings().m_bStopped.load() != 0);
}

void CMyPropertySheet::FailBehindPreviousRun() {
  // The port is still the previous run's: this run never had it. The page
  // shows the failure as ReportFailure does, but the port, the busy flag and
  // the cancel flag stay with the threads that still run.
  SetControlText(kCtlFailureText, QStringLiteral("Opening serial port is failed.\n\nClick \"Back\" to try again."));
  ShowControl(kCtlFailureText, true);
  SetWizardButtons(kButtonBack);
  EnableButton(kButtonCancel, false);
  FocusButton(kButtonBack);
  m_run->SharedSession().SetStopped(1);
}

void CMyPropertySheet::EndWizard() {
  if (m_bEnded) return;
  m_bEnded = true;
  hide();
  StopRunThreads();
  done(QDialog::Accepted);
}

void CMyPropertySheet::StopRunThreads() {
  // From here on the threads' changes and questions go nowhere, so none of
  // them can wait for this thread while it waits for them.
  CWizardReporter::Instance().Detach();
  if (!m_run->ThreadsRunning()) return;
  m_run->Decline();
  if (m_run->WaitEnded(kShutdownWaitMs)) PortClose(m_run->Port());
  // Otherwise a thread is still inside a step that cannot be interrupted
  // (a burn); the program ends without waiting further and the system
  // closes the port (see main).
}

}  // namespace stbflash
