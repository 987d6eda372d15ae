// The wizard's side of the reporting interface: the connect thread and the
// worker change the pages through it.
//
// Every change is carried out on the UI thread. A background caller hands
// the change over and waits until it is done; SetWizardButtons is only
// queued, and runs after the waited-for changes that are pending with it
// (the way a posted message follows sent ones). A call made on the UI thread
// itself runs at once.
//
// The hand-over uses a mutex and a condition variable of our own rather than
// a blocking queued connection, so that every value passed between the
// threads is ordered by primitives that the thread checker sees.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "session/shared_state.h"
#include "ui/page_reporter.h"

namespace stbflash {

class CMyPropertySheet;

class CWizardReporter final : public Reporter {
 public:
  // The one instance; it lives as long as the process, so a thread that
  // still runs while the program ends never reaches a destroyed object.
  static CWizardReporter& Instance();

  // UI thread. From Attach on, changes go to `sheet`; Detach (or Attach of
  // nullptr) makes every further call return at once without touching a
  // window (message boxes answer OK), and releases the callers that wait.
  void Attach(CMyPropertySheet* sheet);
  void Detach() { Attach(nullptr); }
  bool IsAttached();

  // UI thread: carries out what the background threads handed over.
  void RunPending();

  void SetControlText(int id, std::string_view text) override;
  void ShowControl(int id, bool show) override;
  void SetProgressRange(int id, int low, int high) override;
  void SetProgressPos(int id, int pos) override;
  void EnableButton(int button, bool enable) override;
  void FocusButton(int button) override;
  void SetWizardButtons(int flags) override;
  int MessageBox(std::string_view text, std::string_view caption, int icon, int buttons) override;

 private:
  using Job = std::function<void(CMyPropertySheet&)>;
  struct Task {
    Job job;
    bool waited;
    bool done = false;
  };

  CWizardReporter() = default;
  // Runs `job` on the UI thread and returns when it is done (or dropped).
  void Call(Job job);
  // Queues `job` for the UI thread and returns at once.
  void Post(Job job);
  void WakeUiThread();  // under m_mutex

  std::mutex m_mutex;
  std::condition_variable m_doneChanged;
  CMyPropertySheet* m_pSheet = nullptr;
  std::thread::id m_uiThread;
  std::deque<std::shared_ptr<Task>> m_tasks;
};

}  // namespace stbflash
