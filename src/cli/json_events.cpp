#include "cli/json_events.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Texts from the box's side of the line or from files may hold any byte;
// the JSON stays valid whatever they hold.
std::string Text(std::string_view text) { return std::string(text); }

std::string Dump(const Json& object) { return object.dump(-1, ' ', false, Json::error_handler_t::replace); }

const char* IconName(int icon) {
  switch (icon) {
    case kIconError:
      return "error";
    case kIconWarning:
    case kIconExclamation:
      return "warning";
    default:
      return "none";
  }
}

}  // namespace

void JsonEvents::WriteLine(const std::string& line) {
  std::lock_guard lock(m_mutex);
  std::fwrite(line.data(), 1, line.size(), m_out);
  std::fputc('\n', m_out);
  std::fflush(m_out);
}

void JsonEvents::OnStatus(RunStep step, std::string_view text) {
  WriteLine(Dump(Json{{"event", "status"}, {"step", RunStepName(step)}, {"text", Text(text)}}));
  m_inner.OnStatus(step, text);
}

void JsonEvents::OnStepDone(RunStep step) {
  WriteLine(Dump(Json{{"event", "done"}, {"step", RunStepName(step)}}));
  m_inner.OnStepDone(step);
}

void JsonEvents::OnHandOver() {
  WriteLine(Dump(Json{{"event", "handover"}}));
  m_inner.OnHandOver();
}

void JsonEvents::OnProgress(RunStep phase, std::uint64_t done, std::uint64_t total) {
  WriteLine(Dump(Json{{"event", "progress"}, {"phase", RunStepName(phase)}, {"done", done}, {"total", total}}));
  m_inner.OnProgress(phase, done, total);
}

void JsonEvents::OnBurnQuestion(std::string_view warning) {
  WriteLine(Dump(Json{{"event", "burn_question"}, {"text", Text(warning)}}));
  m_inner.OnBurnQuestion(warning);
}

int JsonEvents::Ask(std::string_view text, std::string_view caption, int icon, int buttons) {
  const int answer = m_inner.Ask(text, caption, icon, buttons);
  WriteLine(Dump(Json{{"event", "message"},
                      {"caption", Text(caption)},
                      {"text", Text(text)},
                      {"icon", IconName(icon)},
                      {"buttons", buttons == kMbYesNo ? "yes-no" : "ok"},
                      {"answer", answer == kAnswerYes  ? "yes"
                                 : answer == kAnswerNo ? "no"
                                                       : "ok"}}));
  return answer;
}

void JsonEvents::OnFailure(std::string_view text) {
  WriteLine(Dump(Json{{"event", "failure"}, {"text", Text(text)}}));
  m_inner.OnFailure(text);
}

void JsonEvents::OnOperationEnd(RunStep step, bool ok, std::string_view text) {
  WriteLine(Dump(Json{{"event", "operation_end"}, {"step", RunStepName(step)}, {"ok", ok}, {"text", Text(text)}}));
  m_inner.OnOperationEnd(step, ok, text);
}

void JsonEvents::OnRunEnd(bool ok) {
  WriteLine(Dump(Json{{"event", "run_end"}, {"ok", ok}}));
  m_inner.OnRunEnd(ok);
}

void JsonEvents::WriteEvent(std::string_view name, std::string_view key, std::string_view value) {
  WriteLine(Dump(Json{{"event", Text(name)}, {Text(key), Text(value)}}));
}

void JsonEvents::WriteResult(bool ok, int exitStatus, std::string_view failure) {
  Json result{{"event", "result"}, {"ok", ok}, {"exit", exitStatus}};
  if (!failure.empty()) result["failure"] = Text(failure);
  WriteLine(Dump(result));
}
