#include "cli/port_console.h"

#include <algorithm>

namespace stbflash {

namespace {

// The lines of a text; an empty text is one empty line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return lines;
}

void WriteText(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

PortConsole::PortConsole(Config config, std::vector<std::string> ports) : m_config(config) {
  m_config.outLive = m_config.live && m_config.outLive;
  for (std::string& port : ports) m_rows.push_back(Row{std::move(port), {}});
}

bool PortConsole::OnTerminal(std::FILE* stream) const {
  return m_config.live && (stream == m_config.err || (stream == m_config.out && m_config.outLive));
}

std::string PortConsole::RowLine(const Row& row) const {
  std::string line = WholeRowLine(row);
  // A line longer than the terminal would wrap and move every line above
  // it; the cursor movements count one screen line per port.
  // A path or a reason may hold any character: count characters, not
  // bytes, and never cut inside one.
  const std::size_t columns = static_cast<std::size_t>(std::max(m_config.width - 1, 10));
  std::size_t cut = 0;
  for (std::size_t characters = 0; cut < line.size(); ++cut) {
    const bool continuation = (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80;
    if (continuation) continue;
    if (characters == columns) break;
    ++characters;
  }
  line.resize(cut);
  return line;
}

std::string PortConsole::WholeRowLine(const Row& row) const { return row.port + ": " + row.text; }

int PortConsole::BarWidth(int row) const {
  return std::max(m_config.width - 1 - static_cast<int>(m_rows[static_cast<std::size_t>(row)].port.size()) - 2, 20);
}

void PortConsole::DrawBlockLocked() {
  for (const Row& row : m_rows) {
    WriteText(m_config.err, "\r" + RowLine(row) + "\033[K\n");
  }
  std::fflush(m_config.err);
  m_drawn = true;
}

void PortConsole::LeaveBlockLocked() {
  if (!m_drawn) return;
  // The block stays behind as it is and is never redrawn: its lines may be
  // whole now, whatever wraps.
  std::fprintf(m_config.err, "\033[%zuA", m_rows.size());
  for (const Row& row : m_rows) WriteText(m_config.err, "\r" + WholeRowLine(row) + "\033[K\n");
  std::fflush(m_config.err);
  m_drawn = false;
}

void PortConsole::RedrawRowLocked(int row) {
  if (!m_drawn) {
    DrawBlockLocked();
    return;
  }
  // The cursor waits at the start of the line below the block.
  const int up = static_cast<int>(m_rows.size()) - row;
  std::fprintf(m_config.err, "\033[%dA\r%s\033[K\033[%dB\r", up, RowLine(m_rows[static_cast<std::size_t>(row)]).c_str(),
               up);
  std::fflush(m_config.err);
}

void PortConsole::ScrollAboveLocked(std::FILE* stream, const std::string& prefix, std::string_view text) {
  if (!OnTerminal(stream)) {
    flockfile(stream);
    for (std::string_view line : Lines(text)) {
      WriteText(stream, prefix);
      WriteText(stream, line);
      std::fputc('\n', stream);
    }
    funlockfile(stream);
    std::fflush(stream);
    return;
  }
  // Over the block's first line, then the block again below the text.
  if (m_drawn) std::fprintf(m_config.err, "\033[%zuA\r", m_rows.size());
  for (std::string_view line : Lines(text)) {
    WriteText(m_config.err, prefix);
    WriteText(m_config.err, line);
    WriteText(m_config.err, "\033[K\n");
  }
  DrawBlockLocked();
}

void PortConsole::Line(int row, std::FILE* stream, std::string_view text) {
  std::lock_guard lock(m_mutex);
  Row& r = m_rows[static_cast<std::size_t>(row)];
  if (!m_config.live) {
    ScrollAboveLocked(stream, r.port + ": ", text);
    return;
  }
  // The port's line shows the latest; a step's "Done" joins its status.
  std::vector<std::string_view> lines = Lines(text);
  r.text = text == "Done" && !r.text.empty() ? r.text + " Done" : std::string(lines.back());
  if (stream == m_config.out && m_config.outLive) {
    RedrawRowLocked(row);
  } else if (OnTerminal(stream)) {
    // Errors stay on the screen, above the port lines, once: the port's
    // line points at them.
    r.text = "see above";
    ScrollAboveLocked(stream, r.port + ": ", text);
  } else {
    // A redirected stdout still gets every line.
    ScrollAboveLocked(stream, r.port + ": ", text);
    RedrawRowLocked(row);
  }
}

void PortConsole::Bar(int row, std::string_view bar) {
  std::lock_guard lock(m_mutex);
  m_rows[static_cast<std::size_t>(row)].text = std::string(bar);
  if (m_config.live) RedrawRowLocked(row);
}

void PortConsole::Message(std::FILE* stream, std::string_view text) {
  std::lock_guard lock(m_mutex);
  ScrollAboveLocked(stream, "", text);
}

void PortConsole::Prompt(std::string_view text) {
  std::lock_guard lock(m_mutex);
  std::fflush(m_config.out);
  if (m_config.live) LeaveBlockLocked();
  WriteText(m_config.err, text);
  std::fflush(m_config.err);
  // The answer's line end leaves the cursor below the question.
  m_drawn = false;
}

void PortConsole::End() {
  std::lock_guard lock(m_mutex);
  if (m_config.live && !m_drawn) DrawBlockLocked();
  if (m_config.live) LeaveBlockLocked();
  m_config.live = false;
  m_config.outLive = false;
  m_drawn = false;
}

}  // namespace stbflash
