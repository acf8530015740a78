// The program itself, loaded by the launcher (main.cc) in the process that runs it.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "build_config.h"
#include "main/application.h"
#include "main/program_entry.h"
#include "platform/shell.h"

namespace {

// Only the exact argument counts; the scan stops at the first match.
bool has_hidden_flag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hidden") == 0) return true;
  }
  return false;
}

// Keeps the real standard error for the one start-up failure line and sends everything else the
// process or its helper processes might print there to /dev/null.
int keep_stderr_for_failure() {
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
  }
  return saved;
}

void report_failure(int fd, const std::string& reason) {
  const std::string line = "démarrage de Quindo impossible: " + reason + "\n";
  if (fd < 0) return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
}

}  // namespace

extern "C" QUINDO_PROGRAM_EXPORT const char* quindo_program_version() {
  static const std::string version(quindo::config::kVersion);
  return version.c_str();
}

extern "C" QUINDO_PROGRAM_EXPORT int quindo_program_main(int argc, char** argv) {
  const bool hidden = has_hidden_flag(argc, argv);
  const int failure_fd = keep_stderr_for_failure();
  quindo::platform::route_library_logging();

  std::vector<std::string> args(argv, argv + argc);
  // Lives until the process ends: GTK's objects are not torn down at exit, so neither is this.
  auto& application = *new quindo::Application(hidden, args, failure_fd);
  quindo::platform::ShellCallbacks callbacks;
  callbacks.setup = [&application](GtkApplication* app, GDBusConnection* bus, std::string* error) {
    return application.setup(app, bus, error);
  };
  callbacks.reopen = [&application](const std::string& token) { application.reopen(token); };

  std::string failure;
  const int status =
      quindo::platform::run_shell(std::string(quindo::config::kIdentifier), callbacks, &failure);
  if (!failure.empty()) {
    report_failure(failure_fd, failure);
    return status == 0 ? 1 : status;
  }
  return status;
}
