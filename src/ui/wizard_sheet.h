// The wizard sheet: the program's one window. It holds the Configure,
// Transfer and Burn pages, the title, the five buttons, starts the connect
// thread on every entry to the Transfer page and carries out the changes
// that the background threads ask for.
//
// Built on a QDialog with a page stack and a button row of its own rather
// than on QWizard: here the buttons are switched on and off one by one by the
// pages and by the background threads (QWizard recomputes them itself on
// every page change), Next and Back go to pages other than the neighbours
// (Next from the Burn page returns to Configure), Cancel never closes the
// window, and there is a fifth button, Exit, always enabled.
#pragma once

#include <QDeadlineTimer>
#include <QDialog>
#include <QString>
#include <memory>

#include "run/run.h"
#include "ui/burn_page.h"
#include "ui/configure_page.h"
#include "ui/transfer_page.h"
#include "ui/wizard_reporter.h"
#include "ui/wizard_run_observer.h"

class QPushButton;
class QStackedWidget;

namespace stbflash {

class CMyPropertySheet : public QDialog {
  Q_OBJECT

 public:
  // Command numbers of the buttons, also their object names.
  static constexpr int kCmdBack = 12323;
  static constexpr int kCmdNext = 12324;
  static constexpr int kCmdFinish = 12325;
  static constexpr int kCmdCancel = 2;
  static constexpr int kCmdExit = 9;
  // Title of the message boxes that speak for the program as a whole.
  static constexpr const char* kProgramName = "stbflash-wizard";
  // How long ending the program waits for a running thread to stop after it
  // has been asked to: long enough for the steps that run to their end once
  // begun (a started code image is given 5 s).
  static constexpr int kShutdownWaitMs = 10000;
  // How long a new run waits for the threads of the previous one to end.
  // After it has enabled the buttons the worker still reboots the box (a box
  // that stays quiet costs five attempts of 5 s) and closes the port.
  static constexpr int kPreviousRunWaitMs = 30000;

  CMyPropertySheet(const QString& caption, QWidget* parent = nullptr, int selectPage = kPageConfigure);
  ~CMyPropertySheet() override;

  CMyPropertyPage1& Page1() { return m_page1; }
  CMyPropertyPage2& Page2() { return m_page2; }
  CMyPropertyPage3& Page3() { return m_page3; }
  int ActivePage() const;
  void SetActivePage(int index);
  // Window title: the stem followed by a page's step text.
  void SetTitleStep(const QString& step);

  // Buttons by the reporting interface's ids (kButtonBack ... kButtonCancel).
  QPushButton* Button(int button) const;
  void EnableButton(int button, bool enable);
  void FocusButton(int button);
  // Back, Next and Finished enabled exactly as the flags (1, 2, 4) say.
  void SetWizardButtons(int flags);

  // Controls of the Transfer and Burn pages by id.
  QWidget* FindControl(int id) const;
  void SetControlText(int id, const QString& text);
  void ShowControl(int id, bool show);
  void SetProgressRange(int id, int low, int high);
  void SetProgressPos(int id, int pos);

  // Modal message box owned by the sheet; returns a MessageAnswer. A Yes/No
  // question about something that cannot be undone can make No the default.
  // `details` go behind the box's "Show Details..." button.
  int ShowMessage(const QString& text, const QString& caption, int icon, int buttons, bool defaultNo = false,
                  const QString& details = QString());

  // Asks for the connect thread once the current activation is over.
  void PostStartConnect();
  // Tests shorten the wait for the previous run's threads.
  void SetPreviousRunWaitMs(int limitMs) { m_nPreviousRunWaitMs = limitMs; }
  // True once the wizard has ended (Exit, close box or Finished).
  bool HasEnded() const { return m_bEnded; }
  // The wizard's run (its thread, its state).
  BoxRun& Run() { return *m_run; }
  // Carries out the changes that the background threads have handed over.
  Q_INVOKABLE void RunPendingChanges();

  QString m_strTitle;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool focusNextPrevChild(bool next) override;

 private:
  void OnBack();
  void OnNext();
  void OnFinish();
  void OnCancel();
  void OnExit();
  void StartConnect();
  void FailBehindPreviousRun();
  void EndWizard();
  void StopRunThreads();
  CWizardPage* Page(int index);
  // Where the focus goes when the control that had it has been disabled or
  // hidden: to the button the page now expects (Next, else Back, which a
  // failure leaves), else, once the page has made all its changes
  // (`pageSettled`), to the page's first control. Never along the tab chain
  // to Exit, where Enter would end the program.
  void SettleFocus(bool pageSettled);
  bool TakesFocus(const QWidget* control) const;

  // What the run's events do to the pages and the run log; made before the
  // run, so that it outlives the run's thread.
  std::unique_ptr<WizardRunObserver> m_observer =
      std::make_unique<WizardRunObserver>(CWizardReporter::Instance(), WizardRunLog());
  // The wizard's run: the UI thread works on its settings and flags from
  // here on (the pages below take them), the run's thread on its port and
  // state. Made before the pages.
  std::unique_ptr<BoxRun> m_run = std::make_unique<BoxRun>(m_observer.get());
  QStackedWidget* m_stack = nullptr;
  CMyPropertyPage1 m_page1;
  CMyPropertyPage2 m_page2;
  CMyPropertyPage3 m_page3;
  QPushButton* m_back = nullptr;
  QPushButton* m_next = nullptr;
  QPushButton* m_finish = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_exit = nullptr;
  bool m_bEnded = false;
  // The focus was lost where the page had nothing to take it: the next
  // button it expects takes it.
  bool m_bFocusAwaitsButton = false;
  bool m_bStartPending = false;
  int m_nPreviousRunWaitMs = kPreviousRunWaitMs;
  QDeadlineTimer m_startDeadline;
};

}  // namespace stbflash
