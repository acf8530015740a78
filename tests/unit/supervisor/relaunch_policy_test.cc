/*
 * Tests the supervisor's decision after its child process ends, the arguments used to relaunch the
 * child, and the datagrams the supervisor sends to the journal. RelaunchPolicy::on_end takes how
 * the process ended, whether a stop was asked and a time in seconds. The policy keeps a history of
 * relaunches across calls, so each case builds a fresh policy unless the sequence itself is under
 * test. journal_datagram builds the text, and send_to_journal delivers it to a Unix datagram
 * socket path.
 */
#include "supervisor/relaunch_policy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "supervisor/journal.h"

namespace quindo::supervisor {
namespace {

TEST(RelaunchPolicy, OnlyAnUnaskedDeathIsFollowedByARelaunch) {
  struct Case {
    const char* what;
    ProcessEnd end;
    bool stop_requested;
    Verdict verdict;
  } cases[] = {
      {"segmentation fault", {true, SIGSEGV}, false, Verdict::kRelaunch},
      {"engine abort (g_error)", {true, SIGTRAP}, false, Verdict::kRelaunch},
      {"abort()", {true, SIGABRT}, false, Verdict::kRelaunch},
      {"bus error", {true, SIGBUS}, false, Verdict::kRelaunch},
      {"killed (out of memory)", {true, SIGKILL}, false, Verdict::kRelaunch},
      {"tray quit", {false, 0}, false, Verdict::kNormalEnd},
      {"startup failure", {false, 1}, false, Verdict::kNormalEnd},
      {"any other exit status", {false, 134}, false, Verdict::kNormalEnd},
      {"SIGTERM sent to the program", {true, SIGTERM}, false, Verdict::kStopRequested},
      {"SIGINT sent to the program", {true, SIGINT}, false, Verdict::kStopRequested},
      {"SIGHUP sent to the program", {true, SIGHUP}, false, Verdict::kStopRequested},
      {"parent told to stop, child crashed meanwhile",
       {true, SIGSEGV},
       true,
       Verdict::kStopRequested},
      {"parent told to stop, child exited", {false, 0}, true, Verdict::kStopRequested},
  };
  // A requested stop outranks every kind of end, so even a crash is then reported as
  // kStopRequested. SIGTERM, SIGINT and SIGHUP count as stops that were asked for, while every
  // exit status, nonzero ones included, is a normal end.
  for (const auto& c : cases) {
    RelaunchPolicy policy;
    EXPECT_EQ(policy.on_end(c.end, c.stop_requested, 1000), c.verdict) << c.what;
  }
}

TEST(RelaunchPolicy, AtMostThreeRelaunchesInFiveMinutes) {
  const ProcessEnd crash{true, SIGSEGV};
  struct Step {
    double at;
    Verdict verdict;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"four crashes in a row: back three times, then down",
       {{0, Verdict::kRelaunch},
        {1, Verdict::kRelaunch},
        {2, Verdict::kRelaunch},
        {3, Verdict::kTooManyCrashes}}},
      {"the oldest relaunch leaves the window after five minutes",
       {{0, Verdict::kRelaunch},
        {100, Verdict::kRelaunch},
        {200, Verdict::kRelaunch},
        {299.9, Verdict::kTooManyCrashes},
        {300, Verdict::kRelaunch},
        {301, Verdict::kTooManyCrashes}}},
      {"crashes spread over hours are always followed by a relaunch",
       {{0, Verdict::kRelaunch},
        {3600, Verdict::kRelaunch},
        {7200, Verdict::kRelaunch},
        {10800, Verdict::kRelaunch},
        {14400, Verdict::kRelaunch}}},
  };
  // In the second case, relaunches at 0, 100 and 200 fill the window, so 299.9 is refused. At 300
  // the relaunch at 0 is exactly 300 seconds old and no longer counts, so another is allowed. At
  // 301 the relaunches at 100, 200 and 300 fill the window again, which shows the refusal at 299.9
  // was not recorded as a relaunch.
  for (const auto& c : cases) {
    RelaunchPolicy policy;
    for (const auto& step : c.steps) {
      EXPECT_EQ(policy.on_end(crash, false, step.at), step.verdict) << c.what << " at " << step.at;
    }
  }
}

TEST(RelaunchPolicy, NormalEndsDoNotCountTowardsTheBackOff) {
  // The normal end and the stop at 0 and 1 are not recorded: all three crashes after them are
  // relaunched, which would fail if all five ends counted against the limit of three.
  RelaunchPolicy policy;
  EXPECT_EQ(policy.on_end({false, 0}, false, 0), Verdict::kNormalEnd);
  EXPECT_EQ(policy.on_end({true, SIGTERM}, false, 1), Verdict::kStopRequested);
  for (double t : {2.0, 3.0, 4.0})
    EXPECT_EQ(policy.on_end({true, SIGSEGV}, false, t), Verdict::kRelaunch);
}

TEST(RelaunchArguments, HiddenExactlyWhenTheWindowWasHidden) {
  struct Case {
    std::vector<std::string> original;
    bool hidden;
    std::vector<std::string> expected;
  } cases[] = {
      {{"quindo"}, false, {"quindo"}},
      {{"quindo"}, true, {"quindo", "--hidden"}},
      {{"quindo", "--hidden"}, false, {"quindo"}},  // shown since its start at login
      {{"quindo", "--hidden"}, true, {"quindo", "--hidden"}},
      {{"quindo", "--HIDDEN", "--hidden=1"},
       true,
       {"quindo", "--HIDDEN", "--hidden=1", "--hidden"}},
      {{"--hidden", "--hidden"}, false, {"--hidden"}},  // argv[0] is never touched
  };
  // Only an exact "--hidden" after argv[0] is removed or appended, and it is appended at the end;
  // variants such as "--HIDDEN" and "--hidden=1" pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(relaunch_arguments(c.original, c.hidden), c.expected);
}

TEST(JournalDatagram, PlainAndLengthPrefixedFields) {
  EXPECT_EQ(journal_datagram({{"PRIORITY", "2"}, {"SYSLOG_IDENTIFIER", "quindo"}}),
            "PRIORITY=2\nSYSLOG_IDENTIFIER=quindo\n");
  const std::string two_lines = "a\nb";
  // A value containing a newline is length-prefixed: the name and a newline, an eight-byte
  // little-endian length of 3, the raw value and a closing newline, 8 + 8 + 3 + 1 = 20 bytes; the
  // explicit length keeps the zero bytes in the std::string.
  EXPECT_EQ(journal_datagram({{"MESSAGE", two_lines}}),
            std::string("MESSAGE\n\x03\0\0\0\0\0\0\0a\nb\n", 20));
}

TEST(JournalDatagram, ReachesAListeningSocketAndIsDroppedWithoutOne) {
  // The process id keeps concurrent test runs from sharing a socket path.
  const auto dir =
      std::filesystem::temp_directory_path() / ("quindo-journal-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "socket").string();
  // Nothing is bound at the path yet, so delivery fails and false is returned.
  EXPECT_FALSE(send_to_journal({{"MESSAGE", "nobody listens"}}, path.c_str()));

  const int listener = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf limits the copy to the size of sun_path and ends it with a zero byte.
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_TRUE(send_to_journal({{"MESSAGE", "died"}, {"PRIORITY", "2"}}, path.c_str()));
  char buffer[256] = {};
  const ssize_t n = recv(listener, buffer, sizeof(buffer), 0);
  // A failed recv returns -1, so the length is clamped to zero before the string is built.
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "MESSAGE=died\nPRIORITY=2\n");
  close(listener);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quindo::supervisor
