// What one run keeps of the bring-up between its steps: whether the loader
// image was found and the list of the files the project download read.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "bringup/bringup_timing.h"
#include "bringup/monitor_script.h"
#include "bringup/project_download.h"
#include "protocol/protocol_state.h"
#include "session/shared_state.h"

namespace stbflash {

struct BringupRunState {
  // 1 once NURM_SW1.abs was found in the project folder; never cleared for
  // the life of the state.
  std::atomic<std::uint8_t> m_bLoaderImagePresent{0};
  std::vector<DownloadItem> downloadList;
};

// What the bring-up steps work on, all of one run: its session (settings,
// cancel flag, observer; its port), its protocol channel (the log sink), its
// timing, its state between the steps and the store of the project's images.
struct BringupContext {
  RunSession& session;
  ProtocolChannel& channel;
  const BringupTimingSet& timing;
  BringupRunState& state;
  TargetImageStore& store;

  SerialPort& Port() const { return session.port; }
};

}  // namespace stbflash
