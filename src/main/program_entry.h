// What the launcher finds in the program's library: its version and its entry point.
#pragma once

#include <string_view>

#define QUINDO_PROGRAM_EXPORT __attribute__((visibility("default")))

extern "C" {
// The version the library was built as: an update's check of a new bundle passes only when the
// launcher and the library beside it are of one version.
const char* quindo_program_version();
// Runs the program in this process; returns its exit status.
int quindo_program_main(int argc, char** argv);
}

namespace quindo {

// Beside the launcher, in a bundle's bin/ as in the build folder. An update that cannot exchange
// whole bundles renames the new bin/ files over the old ones in name order, one by one: this name
// sorts before "quindo", so a new launcher never starts without its library, and an old launcher
// that finds a new library beside it runs it (the entry points never change), which finishes the
// update.
inline constexpr const char* kProgramLibraryName = "libquindo-program.so";
static_assert(std::string_view(kProgramLibraryName) < std::string_view("quindo"),
              "the library must move in before the launcher");

}  // namespace quindo
