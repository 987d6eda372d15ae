// LZMA-alone streams for the tests, made with liblzma in the two shapes a
// host may send: the real size in the header and no end marker (what the
// LZMA SDK's encoder writes), or size "unknown" with an end marker.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <vector>

namespace simtest {

inline std::vector<std::uint8_t> LzmaAlone(const std::vector<std::uint8_t>& data, bool knownSize, std::uint32_t lc = 0,
                                           std::uint32_t lp = 2) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  opt.lc = lc;
  opt.lp = lp;
  opt.dict_size = 1u << 20;
  lzma_stream s = LZMA_STREAM_INIT;
  std::vector<std::uint8_t> out;
  if (knownSize) {
    opt.ext_flags = 0;
    opt.ext_size_low = static_cast<std::uint32_t>(data.size());
    opt.ext_size_high = 0;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_encoder(&s, filters) != LZMA_OK) return {};
    out.push_back(static_cast<std::uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(opt.dict_size >> (8 * i)));
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(std::uint64_t{data.size()} >> (8 * i)));
  } else if (lzma_alone_encoder(&s, &opt) != LZMA_OK) {
    return {};
  }
  const std::size_t head = out.size();
  out.resize(head + data.size() + data.size() / 2 + 4096);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data() + head;
  s.avail_out = out.size() - head;
  lzma_ret ret;
  do {
    ret = lzma_code(&s, LZMA_FINISH);
  } while (ret == LZMA_OK);
  out.resize(head + s.total_out);
  lzma_end(&s);
  return ret == LZMA_STREAM_END ? out : std::vector<std::uint8_t>{};
}

}  // namespace simtest
