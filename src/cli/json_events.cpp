/*
 * JsonEvents writes every run event as one JSON object on one line, tagged with its port, and then
 * passes the same call on to the wrapped handler m_inner. The human-readable output therefore
 * still goes where m_inner sends it. Each line is written under the stream's lock, so the runs of
 * several ports can share one stream. WriteJsonFailure and WriteJsonResult write the final
 * "result" line, one object for one port or a "ports" array for several. Ordered JSON keeps the
 * keys in the order written, with "event" first.
 */
#include "cli/json_events.h"

#include <nlohmann/json.hpp>

namespace stbflash {

namespace {

using Json = nlohmann::ordered_json;

// Texts from the box's side of the line or from files may hold any byte;
// the JSON stays valid whatever they hold.
std::string Text(std::string_view text) { return std::string(text); }

// Indent -1 keeps the object on one line. The replace handler turns invalid UTF-8 in texts from
// the box or from files into the replacement character, so dumping does not throw.
std::string Dump(const Json& object) { return object.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The exclamation icon is reported as a warning; any icon not named here becomes "none".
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

// The address is left out for a dump, whose figures are not tied to a write address; the rate
// comes from EffectiveKbits.
Json Figures(const TransferFigures& figures) {
  Json object{{"phase", RunStepName(figures.phase)}, {"bytes", figures.imageBytes}, {"line_bytes", figures.lineBytes}};
  if (figures.phase != RunStep::kDump) object["address"] = figures.address;
  object["seconds"] = figures.seconds;
  object["kbit_s"] = EffectiveKbits(figures);
  return object;
}

// One whole line at once: the runs of several ports write to one stream.
void WriteLine(std::FILE* out, std::string line) {
  line += '\n';
  // The stream lock is held across the write and the flush, so a line from another thread cannot
  // land inside this one.
  flockfile(out);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  funlockfile(out);
}

// A port's failure and summary keys appear only when they are present.
Json PortObject(const PortResult& result) {
  Json object{{"port", result.port}, {"ok", result.ok}};
  if (!result.failure.empty()) object["failure"] = Text(result.failure);
  object["seconds"] = result.seconds;
  if (result.transfer) object["summary"] = Figures(*result.transfer);
  return object;
}

}  // namespace

void JsonEvents::WriteLine(const std::string& line) { stbflash::WriteLine(m_out, line); }

// Each handler writes its JSON line first and then forwards the call, so the event is on stdout
// before the inner handler acts on it.
void JsonEvents::OnStatus(RunStep step, std::string_view text) {
  WriteLine(Dump(Json{{"event", "status"}, {"port", m_port}, {"step", RunStepName(step)}, {"text", Text(text)}}));
  m_inner.OnStatus(step, text);
}

void JsonEvents::OnStepDone(RunStep step) {
  WriteLine(Dump(Json{{"event", "done"}, {"port", m_port}, {"step", RunStepName(step)}}));
  m_inner.OnStepDone(step);
}

void JsonEvents::OnHandOver() {
  WriteLine(Dump(Json{{"event", "handover"}, {"port", m_port}}));
  m_inner.OnHandOver();
}

void JsonEvents::OnProgress(RunStep phase, std::uint64_t done, std::uint64_t total) {
  WriteLine(Dump(
      Json{{"event", "progress"}, {"port", m_port}, {"phase", RunStepName(phase)}, {"done", done}, {"total", total}}));
  m_inner.OnProgress(phase, done, total);
}

void JsonEvents::OnBurnQuestion(std::string_view warning) {
  WriteLine(Dump(Json{{"event", "burn_question"}, {"port", m_port}, {"text", Text(warning)}}));
  m_inner.OnBurnQuestion(warning);
}

int JsonEvents::Ask(std::string_view text, std::string_view caption, int icon, int buttons) {
  // The question goes to the inner handler first, because the event records the answer; this line
  // therefore follows the user's reply. Any answer that is neither yes nor no is written as "ok".
  const int answer = m_inner.Ask(text, caption, icon, buttons);
  WriteLine(Dump(Json{{"event", "message"},
                      {"port", m_port},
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
  WriteLine(Dump(Json{{"event", "failure"}, {"port", m_port}, {"text", Text(text)}}));
  m_inner.OnFailure(text);
}

void JsonEvents::OnOperationEnd(RunStep step, bool ok, std::string_view text) {
  WriteLine(Dump(Json{
      {"event", "operation_end"}, {"port", m_port}, {"step", RunStepName(step)}, {"ok", ok}, {"text", Text(text)}}));
  m_inner.OnOperationEnd(step, ok, text);
}

void JsonEvents::OnRunEnd(bool ok) {
  WriteLine(Dump(Json{{"event", "run_end"}, {"port", m_port}, {"ok", ok}}));
  m_inner.OnRunEnd(ok);
}

// Unlike the handlers, this one writes a line without forwarding to m_inner.
void JsonEvents::WriteEvent(std::string_view name, std::string_view key, std::string_view value) {
  WriteLine(Dump(Json{{"event", Text(name)}, {"port", m_port}, {Text(key), Text(value)}}));
}

void JsonEvents::OnTransferDone(const TransferFigures& figures) {
  Json event{{"event", "summary"}, {"port", m_port}};
  // update merges the figures' keys after "event" and "port", and the summary text is added last.
  event.update(Figures(figures));
  event["text"] = FormatTransferSummary(figures);
  WriteLine(Dump(event));
  m_inner.OnTransferDone(figures);
}

void JsonEvents::OnVerified() {
  WriteLine(Dump(Json{{"event", "verified"}, {"port", m_port}}));
  m_inner.OnVerified();
}

// No port is named: the failure comes before any run, as with a command line that does not parse.
void WriteJsonFailure(std::FILE* out, int exitStatus, std::string_view failure) {
  WriteLine(out, Dump(Json{{"event", "result"}, {"ok", false}, {"exit", exitStatus}, {"failure", Text(failure)}}));
}

void WriteJsonResult(std::FILE* out, int exitStatus, const std::vector<PortResult>& results) {
  // The overall ok follows the exit status, not the individual ports' ok values.
  const bool ok = exitStatus == 0;
  Json result{{"event", "result"}};
  // A single port puts its fields at the top level. Any other count, including zero, gives a
  // "ports" array, which is empty for zero.
  if (results.size() == 1) {
    const PortResult& r = results.front();
    result["port"] = r.port;
    result["ok"] = ok;
    result["exit"] = exitStatus;
    if (!r.failure.empty()) result["failure"] = Text(r.failure);
    if (r.transfer) result["summary"] = Figures(*r.transfer);
  } else {
    result["ok"] = ok;
    result["exit"] = exitStatus;
    Json ports = Json::array();
    for (const PortResult& r : results) ports.push_back(PortObject(r));
    result["ports"] = ports;
  }
  WriteLine(out, Dump(result));
}

}  // namespace stbflash
