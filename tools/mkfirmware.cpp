// mkfirmware: writes firmware files for trying the upgrade by hand, the demo
// and the simulator: a boot-loader chunk and image chunks with correct
// checksums, filled with firmware-like bytes. With --defect it writes a file
// the firmware check refuses; with --raw just firmware-like bytes (an image
// to compress or a flash to dump).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware_builder.h"

namespace {

// Every defect that --defect accepts. Usage prints the names from this table, and main matches the
// given name against each entry, so a defect left out here can neither be listed nor chosen.
constexpr stbtest::FirmwareDefect kDefects[] = {
    stbtest::FirmwareDefect::kShorterThanHeader, stbtest::FirmwareDefect::kTruncatedHeader,
    stbtest::FirmwareDefect::kTruncatedData,     stbtest::FirmwareDefect::kNoLastChunk,
    stbtest::FirmwareDefect::kNextPastEnd,       stbtest::FirmwareDefect::kBadIdPair,
    stbtest::FirmwareDefect::kCoveredTooLong,    stbtest::FirmwareDefect::kBadChecksum,
    stbtest::FirmwareDefect::kCorruptData,       stbtest::FirmwareDefect::kNoBootLoader,
};

// Prints the options to stdout for -h or --help, and to stderr when the command line is wrong.
void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: mkfirmware [options] OUTPUT\n"
               "  --size N        file size in bytes, K or M suffix allowed (default 1M)\n"
               "  --boot N        boot-loader chunk size with its 128-byte header (default 64K)\n"
               "  --images N      image chunks after the boot loader (default 3)\n"
               "  --alt-boot      boot-loader id 0x23010010 instead of 0xE3000010\n"
               "  --seed N        content seed (default 1)\n"
               "  --raw           firmware-like bytes only, no chunk headers\n"
               "  --defect NAME   write a broken file; NAME is one of:\n");
  for (auto defect : kDefects) std::fprintf(out, "                    %s\n", stbtest::DefectName(defect));
  std::fprintf(out,
               "  --defect-chunk N  chunk that gets the defect, numbered from 1 (the boot loader) as\n"
               "                    stbflash check lists them (default 2, the first image)\n");
}

// Parses "123", "64K", "8M", "0x1000".
bool ParseSize(const char* text, std::uint64_t* value) {
  // strtoull reports an out-of-range number only through errno, so errno is cleared first.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets "0x1000" be read as hex and a leading 0 as octal.
  std::uint64_t number = std::strtoull(text, &end, 0);
  // strtoull accepts a minus sign and negates the result, so "-1" would become a huge value and is
  // refused. end == text means no digits were read.
  if (errno != 0 || end == text || text[0] == '-') return false;
  std::uint64_t scale = 1;
  if (*end == 'K' || *end == 'k')
    scale = 1024, ++end;
  else if (*end == 'M' || *end == 'm')
    scale = 1024 * 1024, ++end;
  // Trailing text such as "64KB" is refused. The limit is 2^40 bytes, and dividing the limit by
  // the scale avoids overflow. For example, "8M" passes because 8 <= 2^40 / 2^20 = 1048576, and it
  // yields 8388608.
  if (*end != '\0' || number > (std::uint64_t{1} << 40) / scale) return false;
  *value = number * scale;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are a 1 MiB file, a 64 KiB boot loader, three images, seed 1, and the defect in chunk
  // 2, the first image.
  std::uint64_t size = 1 << 20, boot = 64 * 1024, images = 3, seed = 1, defectChunk = 2;
  bool raw = false, altBoot = false;
  const char* defectName = nullptr;
  const char* output = nullptr;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as a number; if it is missing or cannot be parsed, the program exits
    // at once with status 2.
    auto value = [&](std::uint64_t* target) {
      if (i + 1 >= argc || !ParseSize(argv[++i], target)) {
        std::fprintf(stderr, "mkfirmware: %s needs a number\n", arg.c_str());
        std::exit(2);
      }
    };
    if (arg == "--size")
      value(&size);
    else if (arg == "--boot")
      value(&boot);
    else if (arg == "--images")
      value(&images);
    else if (arg == "--seed")
      value(&seed);
    else if (arg == "--defect-chunk")
      value(&defectChunk);
    else if (arg == "--raw")
      raw = true;
    else if (arg == "--alt-boot")
      altBoot = true;
    else if (arg == "--defect" && i + 1 < argc)
      defectName = argv[++i];
    else if (arg == "-h" || arg == "--help")
      return Usage(stdout), 0;
    else if (!arg.empty() && arg[0] != '-' && !output)
      output = argv[i];
    else
      return Usage(stderr), 2;
  }
  if (!output) return Usage(stderr), 2;
  // --images goes through ParseSize, so "1K" parses but is refused here by the 1..254 bound.
  if (size > 0xFFFFFFFFu || boot > 0xFFFFFFFFu || images < 1 || images > 254) {
    std::fprintf(stderr, "mkfirmware: sizes must fit in 32 bits and images be 1..254\n");
    return 2;
  }

  // Chunks are counted from 1 and passed on as defectChunk - 1, so zero would wrap to the largest
  // index.
  if (defectChunk == 0) {
    std::fprintf(stderr, "mkfirmware: --defect-chunk counts from 1, the boot loader\n");
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  // With --raw, --boot, --images, --alt-boot and --defect are ignored.
  if (raw) {
    bytes = stbtest::FirmwareLikeBytes(size, seed);
  } else {
    stbtest::FirmwareBuilder fw = stbtest::StandardFirmware(size, boot, static_cast<int>(images), seed,
                                                            altBoot ? stbtest::kAltBootChunkId : stbtest::kBootChunkId);
    if (defectName) {
      bool known = false;
      for (auto defect : kDefects) {
        if (std::strcmp(defectName, stbtest::DefectName(defect)) == 0) {
          stbtest::ApplyDefect(fw, defect, defectChunk - 1);
          known = true;
        }
      }
      if (!known) {
        std::fprintf(stderr, "mkfirmware: unknown defect %s\n", defectName);
        return 2;
      }
    }
    bytes = fw.Build();
    // Chunks are numbered from 1, as --defect-chunk counts them, so the printout shows which
    // number to pass.
    for (std::size_t i = 0; i < fw.ChunkCount(); ++i) {
      std::printf("chunk %zu: offset %" PRIu64 " size %" PRIu32 " id 0x%08" PRIX32 " %s\n", i + 1, fw.ChunkOffset(i),
                  fw.ChunkSize(i), fw.Chunk(i).id, fw.Chunk(i).name.c_str());
    }
  }
  if (!stbtest::WriteBytes(output, bytes)) {
    std::fprintf(stderr, "mkfirmware: cannot write %s: %s\n", output, std::strerror(errno));
    return 1;
  }
  std::printf("%s: %zu bytes\n", output, bytes.size());
  return 0;
}
