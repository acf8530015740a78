#include "main/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "supervisor/environment.h"
#include "supervisor/journal.h"
#include "supervisor/relaunch_policy.h"

namespace quindo {
namespace {

using supervisor::ProcessEnd;
using supervisor::Verdict;

double now_seconds() {
  timespec t{};
  // Boot time keeps counting through a suspend: five minutes are five minutes of the user's day.
  clock_gettime(CLOCK_BOOTTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool has_hidden_flag(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--hidden") return true;
  }
  return false;
}

void write_window_state(int fd, bool hidden) {
  const char state = hidden ? supervisor::kWindowHidden : supervisor::kWindowShown;
  ssize_t ignored = pwrite(fd, &state, 1, 0);
  (void)ignored;
}

bool read_window_state(int fd, bool fallback) {
  char state = 0;
  if (pread(fd, &state, 1, 0) != 1) return fallback;
  if (state == supervisor::kWindowHidden) return true;
  if (state == supervisor::kWindowShown) return false;
  return fallback;
}

struct Launch {
  std::string program;
  int state_fd = -1;
};

// Signals reach the loop through a pipe written by real handlers rather than by blocking them and
// waiting: libraries loaded with the binary start a thread of their own, which would otherwise
// take a signal meant for us with its default action (ending this process, or dropping SIGCHLD).
int g_wake_pipe[2] = {-1, -1};
volatile sig_atomic_t g_stop_signal = 0;

void on_signal(int sig) {
  const int saved = errno;
  if (sig != SIGCHLD) g_stop_signal = sig;
  const char byte = 0;
  ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

bool install_handlers() {
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
  return true;
}

void drain_wake_pipe() {
  char buffer[64];
  while (read(g_wake_pipe[0], buffer, sizeof(buffer)) > 0) {
  }
}

// Starts the program; -1 when no process could be made.
pid_t launch(const Launch& how, const std::vector<std::string>& args, bool hidden,
             bool relaunched) {
  // Until the program reports its window, a death keeps the state it was started in.
  write_window_state(how.state_fd, hidden);
  if (relaunched) {
    setenv(supervisor::kRelaunchedVariable, "1", 1);
  } else {
    unsetenv(supervisor::kRelaunchedVariable);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child != 0) return child;

  // The program goes with its supervisor, even when that is killed outright.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  execv(how.program.c_str(), argv.data());
  const std::string line =
      std::string("démarrage de Quindo impossible: ") + std::strerror(errno) + "\n";
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  _exit(1);
}

void record_death(int signal_number, Verdict verdict, int relaunch_count) {
  const char* name = sigabbrev_np(signal_number);
  std::string message = "Quindo s'est arrêté sur le signal " + std::to_string(signal_number) +
                        " (SIG" + (name ? name : "?") + "); ";
  if (verdict == Verdict::kRelaunch) {
    message += "relancé (" + std::to_string(relaunch_count) + " sur " +
               std::to_string(supervisor::kMaxRelaunches) + " en cinq minutes)";
  } else {
    message += "pas relancé: " + std::to_string(supervisor::kMaxRelaunches) +
               " relances en cinq minutes déjà";
  }
  supervisor::send_to_journal({{"MESSAGE", message},
                               {"PRIORITY", "2"},
                               {"SYSLOG_IDENTIFIER", supervisor::kJournalIdentifier},
                               {"QUINDO_SIGNAL", std::to_string(signal_number)}});
}

// Ends this process the way the program ended, so that whoever started us sees the same thing.
int end_like(const ProcessEnd& end) {
  if (!end.by_signal) return end.number;
  if (supervisor::is_stop_request(end.number)) {
    signal(end.number, SIG_DFL);
    raise(end.number);
  }
  return 128 + end.number;
}

}  // namespace

std::optional<int> supervise(int argc, char** argv) {
  if (std::getenv(supervisor::kSupervisedVariable)) return std::nullopt;

  Launch how;
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::nullopt;
  // The path, not this process's image: after an update a relaunch starts the installed version.
  how.program.assign(path, static_cast<std::size_t>(length));
  // Not close-on-exec: the program inherits it, and keeps it across its restart after an update.
  how.state_fd = memfd_create(supervisor::kWindowStateName, 0);
  if (how.state_fd < 0) return std::nullopt;
  setenv(supervisor::kSupervisedVariable, std::to_string(how.state_fd).c_str(), 1);

  if (!install_handlers()) return std::nullopt;

  const std::vector<std::string> original(argv, argv + argc);
  supervisor::RelaunchPolicy policy;
  pid_t child = launch(how, original, has_hidden_flag(original), false);
  if (child < 0) {
    // No process to supervise with: the program runs in this one.
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
    close(how.state_fd);
    unsetenv(supervisor::kSupervisedVariable);
    return std::nullopt;
  }

  int forwarded = 0;
  for (;;) {
    pollfd wake{g_wake_pipe[0], POLLIN, 0};
    poll(&wake, 1, -1);
    drain_wake_pipe();
    const int stop = g_stop_signal;
    if (stop != 0 && stop != forwarded) {
      kill(child, stop);
      forwarded = stop;
    }
    int status = 0;
    int child_status = 0;
    pid_t ended;
    bool child_ended = false;
    while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
      if (ended == child) {
        child_ended = true;
        child_status = status;
      }
    }
    if (!child_ended) continue;
    const bool stop_requested = g_stop_signal != 0;

    const ProcessEnd end{WIFSIGNALED(child_status) != 0, WIFSIGNALED(child_status)
                                                             ? WTERMSIG(child_status)
                                                             : WEXITSTATUS(child_status)};
    const Verdict verdict = policy.on_end(end, stop_requested, now_seconds());
    if (verdict == Verdict::kRelaunch || verdict == Verdict::kTooManyCrashes) {
      record_death(end.number, verdict, policy.recent_relaunches());
    }
    if (verdict != Verdict::kRelaunch) return end_like(end);

    const bool hidden = read_window_state(how.state_fd, has_hidden_flag(original));
    child = launch(how, supervisor::relaunch_arguments(original, hidden), hidden, true);
    if (child < 0) return end_like(end);
  }
}

}  // namespace quindo
