// A Reporter for tests: with SetReporter (ui/page_reporter.h) the run's
// events reach it through the pages' adapter. It records every call in order
// and keeps the state a wizard would show (texts, visibility, progress, button states, message
// boxes), so tests assert what the operator would see.
//
//   stbtest::RecordingReporter report;
//   SetReporter(&report);
//   ... run an operation (on this thread or a worker) ...
//   ASSERT_TRUE(report.WaitUntil([&] { return report.WizardFlags() == 3; }, 10000));
//   EXPECT_EQ(report.Text(kCtlResultText), "Warning: ...");
//   EXPECT_TRUE(report.Enabled(kButtonBack));
//   SetReporter(nullptr);
//
// Thread-safe: the operations call it from their thread while the test reads
// it. SetWizardButtons takes effect at once here; the operations only ever
// queue it before direct button changes that agree with it, so the order a
// real sheet applies them in gives the same states.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "session/shared_state.h"
#include "ui/page_reporter.h"

using namespace stbflash;

namespace stbtest {

struct ReportCall {
  enum Kind { kText, kShow, kRange, kPos, kEnable, kFocus, kWizardButtons, kMessageBox };
  Kind kind = kText;
  int id = 0;           // control id, button, or wizard flags
  std::string text;     // control text or message box text
  std::string caption;  // message box caption
  int a = 0;            // show/enable flag, range low, position, message box icon
  int b = 0;            // range high, message box buttons
};

class RecordingReporter final : public Reporter {
 public:
  // Answer given to every message box.
  int m_nAnswer = kAnswerOk;
  // Called after each call is recorded, on the caller's thread, outside the
  // lock (e.g. to play the operator: signal the burn event when Next is
  // offered). Set before the operation starts.
  std::function<void(const ReportCall&)> m_onCall;

  void SetControlText(int id, std::string_view text) override {
    Record(Call(ReportCall::kText, id, text), [&] { m_texts[id] = std::string(text); });
  }
  void ShowControl(int id, bool show) override {
    Record(Call(ReportCall::kShow, id, {}, {}, show), [&] { m_visible[id] = show; });
  }
  void SetProgressRange(int id, int low, int high) override {
    Record(Call(ReportCall::kRange, id, {}, {}, low, high), [&] { m_ranges[id] = {low, high}; });
  }
  void SetProgressPos(int id, int pos) override {
    Record(Call(ReportCall::kPos, id, {}, {}, pos), [&] { m_positions[id] = pos; });
  }
  void EnableButton(int button, bool enable) override {
    Record(Call(ReportCall::kEnable, button, {}, {}, enable), [&] { m_buttons[button] = enable; });
  }
  void FocusButton(int button) override {
    Record(Call(ReportCall::kFocus, button), [&] { m_focus = button; });
  }
  void SetWizardButtons(int flags) override {
    Record(Call(ReportCall::kWizardButtons, flags), [&] {
      m_wizardFlags = flags;
      for (int button : {kButtonBack, kButtonNext, kButtonFinish}) m_buttons[button] = (flags & button) != 0;
    });
  }
  int MessageBox(std::string_view text, std::string_view caption, int icon, int buttons) override {
    Record(Call(ReportCall::kMessageBox, 0, text, caption, icon, buttons), [] {});
    return m_nAnswer;
  }

  // What the pages show now. A control never set reads as "" / hidden / -1.
  std::string Text(int id) const { return Get(m_texts, id, std::string()); }
  bool Visible(int id) const { return Get(m_visible, id, false); }
  int Position(int id) const { return Get(m_positions, id, -1); }
  std::pair<int, int> Range(int id) const { return Get(m_ranges, id, std::pair<int, int>(-1, -1)); }
  // Button states as last set; unknown buttons read as `otherwise`.
  bool Enabled(int button, bool otherwise = false) const { return Get(m_buttons, button, otherwise); }
  int Focus() const {
    std::lock_guard lock(m_mutex);
    return m_focus;
  }
  // Flags of the last SetWizardButtons, -1 before any.
  int WizardFlags() const {
    std::lock_guard lock(m_mutex);
    return m_wizardFlags;
  }

  std::vector<ReportCall> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  std::vector<ReportCall> Calls(ReportCall::Kind kind, int id = -1) const {
    std::vector<ReportCall> out;
    for (const ReportCall& call : Calls()) {
      if (call.kind == kind && (id < 0 || call.id == id)) out.push_back(call);
    }
    return out;
  }
  std::vector<ReportCall> MessageBoxes() const { return Calls(ReportCall::kMessageBox); }
  // Every text a control was given, in order.
  std::vector<std::string> TextHistory(int id) const {
    std::vector<std::string> out;
    for (const ReportCall& call : Calls(ReportCall::kText, id)) out.push_back(call.text);
    return out;
  }
  // Every progress position of a bar, in order.
  std::vector<int> PositionHistory(int id) const {
    std::vector<int> out;
    for (const ReportCall& call : Calls(ReportCall::kPos, id)) out.push_back(call.a);
    return out;
  }

  // Waits, up to limitMs, until `done` (which may call the accessors above)
  // returns true; re-checked after every recorded call.
  bool WaitUntil(const std::function<bool()>& done, int limitMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(m_mutex);
        seen = m_version;
      }
      if (done()) return true;
      std::unique_lock lock(m_mutex);
      if (!m_changed.wait_until(lock, deadline, [&] { return m_version != seen; })) return done();
    }
  }

  // The calls as text, for failure messages.
  std::string Describe() const {
    std::ostringstream out;
    static const char* kNames[] = {"Text", "Show", "Range", "Pos", "Enable", "Focus", "WizardButtons", "MessageBox"};
    for (const ReportCall& call : Calls()) {
      out << kNames[call.kind] << "(" << call.id;
      if (!call.text.empty()) out << ", \"" << call.text << "\"";
      if (!call.caption.empty()) out << ", \"" << call.caption << "\"";
      out << ", " << call.a << ", " << call.b << ")\n";
    }
    return out.str();
  }

 private:
  static ReportCall Call(ReportCall::Kind kind, int id, std::string_view text = {}, std::string_view caption = {},
                         int a = 0, int b = 0) {
    ReportCall call;
    call.kind = kind;
    call.id = id;
    call.text = std::string(text);
    call.caption = std::string(caption);
    call.a = a;
    call.b = b;
    return call;
  }
  template <typename Apply>
  void Record(ReportCall call, Apply apply) {
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back(call);
      apply();
      ++m_version;
    }
    m_changed.notify_all();
    if (m_onCall) m_onCall(call);
  }
  template <typename T>
  T Get(const std::map<int, T>& map, int id, T otherwise) const {
    std::lock_guard lock(m_mutex);
    auto it = map.find(id);
    return it == map.end() ? otherwise : it->second;
  }

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::uint64_t m_version = 0;
  std::vector<ReportCall> m_calls;
  std::map<int, std::string> m_texts;
  std::map<int, bool> m_visible;
  std::map<int, int> m_positions;
  std::map<int, std::pair<int, int>> m_ranges;
  std::map<int, bool> m_buttons;
  int m_focus = 0;
  int m_wizardFlags = -1;
};

}  // namespace stbtest
