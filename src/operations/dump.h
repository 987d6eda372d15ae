// The data dump: read the box's flash into a host buffer, reboot the box and
// save the bytes, as received, into the chosen file.
#pragma once

#include "base/result_codes.h"

namespace stbflash {

struct OperationContext;  // operation_context.h

// 0; 6 (cancelled before the transfer or after the file was saved); 19 (no
// buffer); 21 (the dump failed or was cancelled during the transfer); 1 (the
// file cannot be written, after the failure report, with m_strFileName
// cleared); 38 (saving the file failed, after its message box).
ResultCode DumpFlash(OperationContext& op);

inline constexpr const char kDumpFinishedText[] =
    "STB data dump finished successfully .\n\nClick \"Next\" to do other actions.\n\nClick \"Finished\" to exit.";

}  // namespace stbflash
