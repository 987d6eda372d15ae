// The first half of an upgrade: send the firmware image into the box's
// memory (compressed when that makes it smaller). Nothing is burned here.
#pragma once

#include "base/result_codes.h"

// Reads the image from m_strFileName (from offset m_nBootChunkSize unless the
// boot loader is included), stores its length in g_nDownloadLength and runs
// the transfer. 0; 6 (cancelled); 18, 19, 20 (file failures, each after its
// message box); otherwise the transfer's result. On success the Transfer page
// shows the burn warning and offers Back and Next.
ResultCode DownloadData();
