// The downloaded and verified update the program holds in memory until it is installed.
#pragma once

#include <cstdint>
#include <vector>

#include "updates/update_info.h"

namespace quindo::updates {

// Move-only: the package (up to hundreds of MiB) is held once, moved from the download into the
// slot and from the slot into the installation, never copied.
struct PendingUpdate {
  UpdateInfo info;
  std::vector<std::uint8_t> package;

  PendingUpdate(UpdateInfo update, std::vector<std::uint8_t> bytes)
      : info(std::move(update)), package(std::move(bytes)) {}
  PendingUpdate(PendingUpdate&&) = default;
  PendingUpdate& operator=(PendingUpdate&&) = default;
  PendingUpdate(const PendingUpdate&) = delete;
  PendingUpdate& operator=(const PendingUpdate&) = delete;
};

}  // namespace quindo::updates
