/*
 * Formats printf-style lines for the channel's diagnostic sink, measuring the length first and
 * then writing into a string of that size.
 */
#include "protocol/protocol_state.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace stbflash {

void ProtocolChannel::Log(int level, const char* format, ...) const {
  if (!ProtocolLog) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // This first pass only measures the line. The copied list serves the second pass, because a
  // va_list cannot be reused once it has been consumed.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  ProtocolLog(level, line);
}

}  // namespace stbflash
