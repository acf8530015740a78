// The supervising parent: the first process of the program starts the real program as its child,
// before any GTK or GLib code runs, and only waits; it starts it again after a death by a fault
// (with back-off) and passes SIGTERM, SIGINT and SIGHUP on.
#pragma once

#include <optional>

namespace quindo {

// In the first process: supervises and returns the exit status the process should end with.
// In the supervised program (or when supervision cannot be set up): nullopt, and the caller runs
// the program itself.
std::optional<int> supervise(int argc, char** argv);

}  // namespace quindo
