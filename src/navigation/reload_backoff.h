// When to load the page again after the main view's web process ended. A crash of a page that
// stayed up is answered at once; while the reloaded page keeps crashing soon after its load, the
// pauses grow (0 s, 2 s, 10 s, 30 s, then every 60 s), so a page that kills its process at once
// does not spin the machine. A load that stays up for the stable period resets the pauses.
#pragma once

#include <chrono>
#include <optional>

namespace quindo::navigation {

class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  // A reload that lived at least this long before its process ended counts as stable.
  static constexpr std::chrono::seconds kStablePeriod{30};

  // The web process ended at `now`: the pause before the page is loaded again.
  std::chrono::seconds after_crash(Clock::time_point now);

  // The page was loaded again at `now`.
  void reloaded(Clock::time_point now);

 private:
  int streak_ = 0;  // crashes in a row, each soon after the reload before it
  std::optional<Clock::time_point> last_reload_;
};

}  // namespace quindo::navigation
