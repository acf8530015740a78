/*
 * Decides after each end of the program whether the supervisor starts it again, counting past
 * relaunches in a sliding window, and builds the argument list for the relaunch.
 */
#include "supervisor/relaunch_policy.h"

#include <signal.h>

#include <algorithm>

namespace quindo::supervisor {

bool is_stop_request(int signal_number) {
  return signal_number == SIGTERM || signal_number == SIGINT || signal_number == SIGHUP ||
         signal_number == SIGQUIT;
}

Verdict RelaunchPolicy::on_end(const ProcessEnd& end, bool stop_requested, double now) {
  if (stop_requested) return Verdict::kStopRequested;
  if (!end.by_signal) return Verdict::kNormalEnd;
  if (is_stop_request(end.number)) return Verdict::kStopRequested;
  // Old times drop before counting: with relaunches at 0, 100 and 200, a crash at 250 finds three
  // and stays down (and is not recorded), while one at 310 finds two and is relaunched.
  while (!relaunches_.empty() && now - relaunches_.front() >= kRelaunchWindowSeconds) {
    relaunches_.pop_front();
  }
  if (static_cast<int>(relaunches_.size()) >= kMaxRelaunches) return Verdict::kTooManyCrashes;
  relaunches_.push_back(now);
  return Verdict::kRelaunch;
}

std::vector<std::string> relaunch_arguments(const std::vector<std::string>& original, bool hidden) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < original.size(); ++i) {
    // Index 0 is argv[0] and is kept as it is; every later "--hidden" is dropped, so the flag
    // appears at most once after the append below.
    if (i > 0 && original[i] == "--hidden") continue;
    args.push_back(original[i]);
  }
  if (hidden) args.push_back("--hidden");
  return args;
}

}  // namespace quindo::supervisor
