// Quindo desktop: entry point. A small launcher: the program's code, with GTK, WebKit and the
// libraries they bring, lives in a library that only the process running the program loads, so
// the supervising process (and its start) does not pay for them.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "build_config.h"
#include "common/xdg_base.h"
#include "main/program_entry.h"
#include "main/supervisor.h"
#include "updates/program_check.h"

namespace {

// Before any library reads them (GLib keeps the first answer for the run), and for the web
// processes that inherit our environment.
void drop_invalid_xdg_variables() {
  const auto lookup = [](const char* name) -> const char* { return std::getenv(name); };
  for (const std::string& name : quindo::invalid_xdg_variables(lookup)) unsetenv(name.c_str());
}

struct Program {
  void* handle = nullptr;
  std::string error;
};

// The program's library from beside this launcher, all its symbols bound now: a missing or broken
// library is a failed start, never a failure halfway through a call.
Program load_program() {
  Program program;
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) {
    program.error = "programme introuvable";
    return program;
  }
  const std::string_view exe(self, static_cast<std::size_t>(length));
  const std::string path =
      std::string(exe.substr(0, exe.rfind('/') + 1)) + quindo::kProgramLibraryName;
  if (access(path.c_str(), F_OK) != 0) {
    program.error = std::string(quindo::kProgramLibraryName) + " introuvable";
    return program;
  }
  program.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!program.handle) {
    const char* error = dlerror();
    program.error = error ? error : path;
  }
  return program;
}

template <typename Function>
Function* symbol(void* handle, const char* name) {
  return reinterpret_cast<Function*>(dlsym(handle, name));
}

// A new bundle answers for itself only if its library loads here and is of its launcher's version.
bool bundle_is_whole(const Program& program) {
  if (!program.handle) return false;
  auto* version = symbol<const char*()>(program.handle, "quindo_program_version");
  return version && std::string_view(version()) == quindo::config::kVersion &&
         symbol<int(int, char**)>(program.handle, "quindo_program_main") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // The updater's check that a freshly unpacked program runs here: before any display, bus or
  // settings access, and without a supervisor.
  if (const char* check = std::getenv(quindo::updates::kSelfCheckVariable);
      check && std::strcmp(check, "1") == 0) {
    if (!bundle_is_whole(load_program())) return 1;
    std::printf("%.*s\n", static_cast<int>(quindo::config::kVersion.size()),
                quindo::config::kVersion.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  drop_invalid_xdg_variables();
  // The first process only supervises: it loads no GTK or GLib and starts the program below as its
  // child (the same launcher), again after a death by a fault.
  if (const auto status = quindo::supervise(argc, argv)) return *status;

  const Program program = load_program();
  auto* run = program.handle ? symbol<int(int, char**)>(program.handle, "quindo_program_main")
                             : nullptr;
  if (!run) {
    const std::string line = "démarrage de Quindo impossible: " +
                             (program.error.empty() ? std::string("quindo_program_main introuvable")
                                                    : program.error) +
                             "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
  }
  return run(argc, argv);
}
