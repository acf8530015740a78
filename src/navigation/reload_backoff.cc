/*
 * Maps each crash to a pause from kPauses. The index is a streak that grows only while crashes
 * keep following the last reload within kStablePeriod.
 */
#include "navigation/reload_backoff.h"

#include <array>

namespace quindo::navigation {
namespace {

constexpr std::array<std::chrono::seconds, 5> kPauses = {
    std::chrono::seconds(0), std::chrono::seconds(2), std::chrono::seconds(10),
    std::chrono::seconds(30), std::chrono::seconds(60)};

}  // namespace

std::chrono::seconds ReloadBackoff::after_crash(Clock::time_point now) {
  const bool soon_after_reload = last_reload_ && now - *last_reload_ < kStablePeriod;
  if (!soon_after_reload) {
    streak_ = 0;
  } else if (streak_ + 1 < static_cast<int>(kPauses.size())) {
    ++streak_;
  }
  return kPauses[static_cast<std::size_t>(streak_)];
}

void ReloadBackoff::reloaded(Clock::time_point now) {
  last_reload_ = now;
}

}  // namespace quindo::navigation
