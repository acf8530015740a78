// When the supervising parent starts the program again after it ended: only after a death that
// nobody asked for, at most three times in five minutes, with the window as it was.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace quindo::supervisor {

// How the program process ended, as waitpid reports it.
struct ProcessEnd {
  bool by_signal = false;
  int number = 0;  // the exit status, or the signal that ended it
};

enum class Verdict {
  kRelaunch,        // start the program again
  kNormalEnd,       // it exited (tray quit, startup failure, a handed-over second launch)
  kStopRequested,   // the parent was asked to stop, or the program was told to stop
  kTooManyCrashes,  // three relaunches in the last five minutes already: it stays down
};

inline constexpr int kMaxRelaunches = 3;
inline constexpr double kRelaunchWindowSeconds = 300;

// Signals that ask a process to end rather than kill it for a fault. The program dying of one of
// them was told to stop, by the desktop's session or a user, so it is not brought back.
bool is_stop_request(int signal_number);

class RelaunchPolicy {
 public:
  // Decides after the program ended; `now` is in seconds on a monotonic clock. A relaunch is
  // counted in the back-off window.
  Verdict on_end(const ProcessEnd& end, bool stop_requested, double now);
  // Relaunches in the back-off window, as of the last decision.
  int recent_relaunches() const { return static_cast<int>(relaunches_.size()); }

 private:
  std::deque<double> relaunches_;
};

// The program's arguments for a relaunch: the original ones with `--hidden` present exactly when
// the window was hidden at the death. argv[0] is kept.
std::vector<std::string> relaunch_arguments(const std::vector<std::string>& original, bool hidden);

// The window state byte the program writes for its supervisor.
inline constexpr char kWindowShown = 's';
inline constexpr char kWindowHidden = 'h';

}  // namespace quindo::supervisor
