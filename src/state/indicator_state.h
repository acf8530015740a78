// What the tray tooltip, the tray title and the launcher badge currently show.
#pragma once

#include <cstdint>
#include <string>

namespace quindo {

struct IndicatorState {
  std::string status;  // at most 60 characters, cut by the status command
  std::uint32_t unread = 0;
};

}  // namespace quindo
