// A FILE* whose text a test can read: what a front end printed to it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace stbtest {

class CapturedFile {
 public:
  CapturedFile() : m_file(open_memstream(&m_buffer, &m_length)) {}
  ~CapturedFile() {
    std::fclose(m_file);
    std::free(m_buffer);
  }
  CapturedFile(const CapturedFile&) = delete;
  CapturedFile& operator=(const CapturedFile&) = delete;

  std::FILE* file() { return m_file; }
  std::string Text() {
    std::fflush(m_file);
    return std::string(m_buffer, m_length);
  }

 private:
  char* m_buffer = nullptr;
  std::size_t m_length = 0;
  std::FILE* m_file;
};

}  // namespace stbtest
