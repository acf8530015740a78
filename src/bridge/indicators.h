// What the tray tooltip and the tray title show for the unread count and the status text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/indicator_state.h"

namespace quindo {

// "Quindo", then " · " and the status when it is not empty, then " · " and `unread_text` when
// the count is not 0. `unread_text` is the already translated and filled-in count text.
std::string tooltip_text(const IndicatorState& state, std::string_view unread_text);

// The count in decimal beside the tray icon, or nullopt (no title) for 0.
std::optional<std::string> tray_title(std::uint32_t unread);

}  // namespace quindo
