// Result codes shared by every layer, and the protocol log sink.
#pragma once

#include <cstdint>
#include <string>

namespace stbflash {

using ResultCode = std::int32_t;

// Named codes used in code; the full table with texts lives in
// result_codes.cpp (ResultMessages).
enum : ResultCode {
  kSuccess = 0,
  kGenericError = 1,
  kCannotConnectPort = 2,
  kSendDataError = 3,
  kEchoMismatch = 4,
  kUserCancel = 6,
  kTargetNotConnected = 7,
  kTargetReturnError = 10,
  kOverrunRetry = 12,
  kBurnError = 13,
  kErrorDumpLen = 14,
  kLoadSdramError = 15,
  kCannotOpenPort = 16,
  kOpenFileError = 18,
  kMallocError = 19,
  kReadFileError = 20,
  kDumpError = 21,
  kReadDataError = 23,
  kSendHeadError = 24,
  kSendDataPacketError = 25,
  kSendDataCrcError = 26,
  kNoPacket = 27,
  kReceiveHeadError = 28,
  kHeadCrcError = 29,
  kReceiveDataError = 30,
  kDataCrcError = 31,
  kPacketNotRecognized = 32,
  kStbCompressError = 34,
  kStbNotAllData = 35,
  kFileNotOpen = 36,
  kReadFileDataError = 37,
  kSendPacketErrorCheckPort = 40,
  kEncoderFailed = 41,
  kStbParamError = 0x10000,
  kStbAddressOverflow = 0x10001,
  kStbAddressNotInit = 0x10002,
  kStbChunkNotFound = 0x10003,
  kStbNothingToBurn = 0x10004,
  kStbNotEnoughBuffer = 0x10005,
  kStbNotDumpAll = 0x10006,
};

struct ResultRecord {
  ResultCode code;
  char text[256];
};

constexpr int kResultMessageCount = 49;
extern const ResultRecord ResultMessages[kResultMessageCount];

// Copies the code's text plus "\r\n" into `buffer` (at least 258 chars) and
// returns true; returns false and leaves the buffer alone when the code has
// no text.
bool LookupResultText(ResultCode code, char* buffer);
// The code's text without the line end; empty when the code has none.
std::string ResultText(ResultCode code);

}  // namespace stbflash
