#include "ui/wizard_reporter.h"

#include <QMetaObject>
#include <QString>

#include "ui/wizard_sheet.h"

namespace stbflash {

namespace {

QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

CWizardReporter& CWizardReporter::Instance() {
  // Deliberately never destroyed (see the header).
  static CWizardReporter* instance = new CWizardReporter;
  return *instance;
}

void CWizardReporter::Attach(CMyPropertySheet* sheet) {
  std::lock_guard lock(m_mutex);
  m_pSheet = sheet;
  m_uiThread = std::this_thread::get_id();
  // What was handed to an earlier sheet is dropped; its callers go on.
  for (auto& task : m_tasks) task->done = true;
  m_tasks.clear();
  m_doneChanged.notify_all();
}

bool CWizardReporter::IsAttached() {
  std::lock_guard lock(m_mutex);
  return m_pSheet != nullptr;
}

void CWizardReporter::WakeUiThread() {
  // Queued under m_mutex: Detach takes the mutex before the sheet goes, so
  // the sheet is alive here, and Qt drops the call if the sheet is deleted
  // before it is delivered. The call carries nothing: what it runs is taken
  // from m_tasks under the mutex, never from Qt's event object.
  QMetaObject::invokeMethod(m_pSheet, "RunPendingChanges", Qt::QueuedConnection);
}

void CWizardReporter::Call(Job job) {
  std::unique_lock lock(m_mutex);
  if (!m_pSheet) return;
  if (std::this_thread::get_id() == m_uiThread) {
    CMyPropertySheet* sheet = m_pSheet;
    lock.unlock();
    job(*sheet);
    return;
  }
  auto task = std::make_shared<Task>(Task{std::move(job), true});
  m_tasks.push_back(task);
  WakeUiThread();
  m_doneChanged.wait(lock, [&] { return task->done; });
}

void CWizardReporter::Post(Job job) {
  std::lock_guard lock(m_mutex);
  if (!m_pSheet) return;
  m_tasks.push_back(std::make_shared<Task>(Task{std::move(job), false}));
  WakeUiThread();
}

void CWizardReporter::RunPending() {
  for (;;) {
    std::shared_ptr<Task> task;
    CMyPropertySheet* sheet = nullptr;
    {
      std::lock_guard lock(m_mutex);
      if (!m_pSheet || m_tasks.empty()) return;
      auto it = m_tasks.begin();
      while (it != m_tasks.end() && !(*it)->waited) ++it;
      if (it == m_tasks.end()) it = m_tasks.begin();
      task = *it;
      m_tasks.erase(it);
      sheet = m_pSheet;
    }
    // Run without the lock: a job may open a modal message box, whose event
    // loop comes back here for the jobs that follow.
    task->job(*sheet);
    {
      std::lock_guard lock(m_mutex);
      task->done = true;
    }
    m_doneChanged.notify_all();
  }
}

void CWizardReporter::SetControlText(int id, std::string_view text) {
  QString value = ToQString(text);
  Call([id, value](CMyPropertySheet& sheet) { sheet.SetControlText(id, value); });
}

void CWizardReporter::ShowControl(int id, bool show) {
  Call([id, show](CMyPropertySheet& sheet) { sheet.ShowControl(id, show); });
}

void CWizardReporter::SetProgressRange(int id, int low, int high) {
  Call([id, low, high](CMyPropertySheet& sheet) { sheet.SetProgressRange(id, low, high); });
}

void CWizardReporter::SetProgressPos(int id, int pos) {
  Call([id, pos](CMyPropertySheet& sheet) { sheet.SetProgressPos(id, pos); });
}

void CWizardReporter::EnableButton(int button, bool enable) {
  Call([button, enable](CMyPropertySheet& sheet) { sheet.EnableButton(button, enable); });
}

void CWizardReporter::FocusButton(int button) {
  Call([button](CMyPropertySheet& sheet) { sheet.FocusButton(button); });
}

void CWizardReporter::SetWizardButtons(int flags) {
  Post([flags](CMyPropertySheet& sheet) { sheet.SetWizardButtons(flags); });
}

int CWizardReporter::MessageBox(std::string_view text, std::string_view caption, int icon, int buttons) {
  int answer = kAnswerOk;
  QString body = ToQString(text);
  QString title = ToQString(caption);
  Call([&answer, body, title, icon, buttons](CMyPropertySheet& sheet) {
    answer = sheet.ShowMessage(body, title, icon, buttons);
  });
  return answer;
}

}  // namespace stbflash
