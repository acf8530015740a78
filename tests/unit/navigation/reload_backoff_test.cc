#include "navigation/reload_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace quindo::navigation {
namespace {

using std::chrono::seconds;
using Clock = ReloadBackoff::Clock;

// One crash: how long the reloaded page lived before its process ended, and the pause expected.
struct Crash {
  int lived;  // seconds between the reload and this crash
  int pause;  // seconds to wait before the next reload
};

// Plays the crashes in order: each reload happens after the pause asked, and the page then lives
// `lived` seconds. The first crash comes long after start.
std::vector<int> pauses_for(const std::vector<Crash>& crashes) {
  ReloadBackoff backoff;
  Clock::time_point now = Clock::time_point() + seconds(1000);
  std::vector<int> pauses;
  for (const Crash& crash : crashes) {
    now += seconds(crash.lived);
    const seconds pause = backoff.after_crash(now);
    pauses.push_back(static_cast<int>(pause.count()));
    now += pause;
    backoff.reloaded(now);
  }
  return pauses;
}

struct Case {
  const char* what;
  std::vector<Crash> crashes;
};

TEST(ReloadBackoff, PausesGrowWhileCrashingSoonAndResetAfterAStableLoad) {
  const std::vector<Case> cases = {
      {"first crash, at start", {{0, 0}}},
      {"first crash after a long life", {{5000, 0}}},
      {"crashing again and again within seconds",
       {{100, 0}, {1, 2}, {1, 10}, {1, 30}, {1, 60}, {1, 60}, {1, 60}}},
      {"just under the stable period still counts as a repeat", {{100, 0}, {29, 2}, {29, 10}}},
      {"a load that stays up the stable period resets",
       {{100, 0}, {1, 2}, {1, 10}, {30, 0}, {1, 2}}},
      {"reset from the longest pause", {{100, 0}, {1, 2}, {1, 10}, {1, 30}, {1, 60}, {600, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<int> expected;
    for (const Crash& crash : c.crashes) expected.push_back(crash.pause);
    EXPECT_EQ(pauses_for(c.crashes), expected) << c.what;
  }
}

TEST(ReloadBackoff, TheWaitBeforeAReloadDoesNotCountAsItsLife) {
  // Crashing 20 s after a reload that itself came after a 60 s pause is still a repeat.
  ReloadBackoff backoff;
  Clock::time_point now = Clock::time_point() + seconds(1000);
  for (int pause : {0, 2, 10, 30, 60}) {
    EXPECT_EQ(backoff.after_crash(now), seconds(pause));
    now += seconds(pause);
    backoff.reloaded(now);
    now += seconds(20);
  }
  EXPECT_EQ(backoff.after_crash(now), seconds(60));
}

}  // namespace
}  // namespace quindo::navigation
