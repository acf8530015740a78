/*
 * Builds the tray tooltip and title; neither function takes a lock, so refresh_indicators calls
 * them while holding the indicators lock.
 */
#include "bridge/indicators.h"

namespace quindo {
namespace {
// Space, middle dot, space, e.g. "Quindo · Away" when the count is 0.
constexpr std::string_view kSeparator = " \u00B7 ";
}  // namespace

std::string tooltip_text(const IndicatorState& state, std::string_view unread_text) {
  std::string text = "Quindo";
  if (!state.status.empty()) {
    text += kSeparator;
    text += state.status;
  }
  if (state.unread != 0) {
    text += kSeparator;
    text += unread_text;
  }
  return text;
}

std::optional<std::string> tray_title(std::uint32_t unread) {
  if (unread == 0) return std::nullopt;
  return std::to_string(unread);
}

}  // namespace quindo
