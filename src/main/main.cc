// Quindo desktop: entry point.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/xdg_base.h"
#include "main/application.h"
#include "main/supervisor.h"
#include "platform/shell.h"
#include "updates/program_check.h"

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

// Before any library reads them (GLib keeps the first answer for the run), and for the web
// processes that inherit our environment.
void drop_invalid_xdg_variables() {
  const auto lookup = [](const char* name) -> const char* { return std::getenv(name); };
  for (const std::string& name : quindo::invalid_xdg_variables(lookup)) unsetenv(name.c_str());
}

void report_failure(int fd, const std::string& reason) {
  const std::string line = "démarrage de Quindo impossible: " + reason + "\n";
  if (fd < 0) return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
}

}  // namespace

int main(int argc, char** argv) {
  // The updater's check that a freshly unpacked program runs here: before any display, bus or
  // settings access, and without a supervisor.
  if (const char* check = std::getenv(quindo::updates::kSelfCheckVariable);
      check && std::strcmp(check, "1") == 0) {
    std::printf("%.*s\n", static_cast<int>(quindo::config::kVersion.size()),
                quindo::config::kVersion.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  drop_invalid_xdg_variables();
  // The first process only supervises: it runs no GTK or GLib code and starts the program below as
  // its child (the same binary), again after a death by a fault.
  if (const auto status = quindo::supervise(argc, argv)) return *status;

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
