/*
 * Checks an LZMA-alone header against what the box's decoder accepts, then decodes the stream with
 * liblzma into a buffer sized from the announced size. The result is accepted only if it is
 * exactly that long. On every failure out is left empty and why holds the reason.
 */
#include "sim/lzma_image.h"

#include <lzma.h>

namespace stbsim {

bool UnpackLzmaAlone(std::span<const std::uint8_t> stream, std::uint32_t expectedSize, std::vector<std::uint8_t>& out,
                     std::string& why) {
  out.clear();
  if (stream.size() < 13) {
    why = "stream shorter than its 13-byte header";
    return false;
  }
  const std::uint8_t props = stream[0];
  // The byte packs (pb*5+lp)*9+lc. Byte 93 gives lc 3, lp 0, pb 2 and is refused; byte 18 gives lc
  // 0, lp 2, pb 0 and is accepted.
  const unsigned lc = props % 9, lp = (props / 9) % 5, pb = props / 45;
  // A byte of 225 or more would decode to pb 5 or higher, outside the format.
  if (props >= 9 * 5 * 5 || lc != 0 || lp != 2) {
    why = "properties lc=" + std::to_string(lc) + " lp=" + std::to_string(lp) + " pb=" + std::to_string(pb) +
          " (the box decodes lc=0 lp=2)";
    return false;
  }
  const std::uint32_t dictionary = std::uint32_t{stream[1]} | (std::uint32_t{stream[2]} << 8) |
                                   (std::uint32_t{stream[3]} << 16) | (std::uint32_t{stream[4]} << 24);
  if (dictionary > kMaxLzmaDictionary) {
    why = "dictionary of " + std::to_string(dictionary) + " bytes is more than the box has";
    return false;
  }
  std::uint64_t headerSize = 0;
  for (int i = 0; i < 8; ++i) headerSize |= std::uint64_t{stream[5 + i]} << (8 * i);
  // UINT64_MAX is the all-0xFF "unknown" size, accepted whatever the expected size.
  if (headerSize != UINT64_MAX && headerSize != expectedSize) {
    why = "header size " + std::to_string(headerSize) + " differs from announced " + std::to_string(expectedSize);
    return false;
  }

  lzma_stream s = LZMA_STREAM_INIT;
  // The decoder gets no memory limit of its own, so the dictionary check above is what bounds the
  // memory a stream can ask for.
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) {
    why = "decoder init failed";
    return false;
  }
  // One spare byte shows a stream that unpacks to more than announced.
  out.resize(std::size_t{expectedSize} + 1);
  s.next_in = stream.data();
  s.avail_in = stream.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  // Decoding stops at stream end, at an error, or once the spare byte is filled. With 100 bytes
  // announced and a stream producing 101, the buffer fills while ret is still LZMA_OK, and the
  // too-long reason is chosen.
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK && s.avail_out > 0) ret = lzma_code(&s, LZMA_FINISH);
  const std::uint64_t produced = s.total_out;
  lzma_end(&s);
  if (ret != LZMA_STREAM_END) {
    why = produced > expectedSize
              ? "stream unpacks to more than " + std::to_string(expectedSize) + " bytes"
              : "corrupt stream (lzma error " + std::to_string(ret) + " after " + std::to_string(produced) + " bytes)";
    out.clear();
    return false;
  }
  if (produced != expectedSize) {
    why = "stream unpacks to " + std::to_string(produced) + " bytes, not " + std::to_string(expectedSize);
    out.clear();
    return false;
  }
  // Drops the spare byte.
  out.resize(expectedSize);
  return true;
}

}  // namespace stbsim
