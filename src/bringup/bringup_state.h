// What one run keeps of the bring-up between its steps: whether the loader
// image was found, the text pools of the set-up script's lines, and the list
// of the files the project download read.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "bringup/monitor_script.h"
#include "bringup/project_download.h"

struct BringupRunState {
  // 1 once NURM_SW1.abs was found in the project folder; never cleared for
  // the life of the state (tests clear it between cases).
  std::atomic<std::uint8_t> m_bLoaderImagePresent{0};
  // Keys and values of the last command list read; its entries point here.
  char keyPool[kKeyPoolSize] = {};
  char valuePool[kValuePoolSize] = {};
  std::vector<DownloadItem> downloadList;
};

// The bring-up state of the run the calling thread works for, else the
// process's own (base/run_bound.h).
BringupRunState& BringupState();
