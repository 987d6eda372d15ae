/*
 * Writes trace lines to an optional file, each stamped with the seconds since the SimTrace was
 * built. With no path, Open succeeds and leaves the file unset, so Line does nothing. HexBytes and
 * QuoteText format byte spans for those lines, showing at most limit bytes and then the count of
 * bytes left out.
 */
#include "sim/sim_trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace stbsim {

SimTrace::SimTrace() : m_start(std::chrono::steady_clock::now()) {}

SimTrace::~SimTrace() {
  if (m_file) std::fclose(m_file);
}

bool SimTrace::Open(const std::string& path, std::string& error) {
  if (path.empty()) return true;
  m_file = std::fopen(path.c_str(), "w");
  if (!m_file) {
    error = "cannot open trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void SimTrace::Line(const char* format, ...) {
  if (!m_file) return;
  // The time is read before taking the mutex, so a thread that waited may print an earlier stamp
  // than the line before it.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  std::lock_guard lock(m_mutex);
  std::fprintf(m_file, "%.6f ", seconds);
  va_list args;
  va_start(args, format);
  std::vfprintf(m_file, format, args);
  va_end(args);
  std::fputc('\n', m_file);
  // Flushing every line keeps the file complete up to the last line if the process is killed.
  std::fflush(m_file);
}

std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t limit) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
  out.reserve(shown * 2 + 16);
  for (std::size_t i = 0; i < shown; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  // For example, five bytes with limit 3 give "010203...(+2)".
  if (shown < bytes.size()) out += "...(+" + std::to_string(bytes.size() - shown) + ")";
  return out;
}

std::string QuoteText(std::span<const std::uint8_t> bytes, std::size_t limit) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  const std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
  for (std::size_t i = 0; i < shown; ++i) {
    const std::uint8_t c = bytes[i];
    // CR, LF, backslash and quote get escapes, other printable ASCII passes as is, and everything
    // else becomes \xNN, so the result stays on one line.
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  out.push_back('"');
  if (shown < bytes.size()) out += "...(+" + std::to_string(bytes.size() - shown) + ")";
  return out;
}

}  // namespace stbsim
