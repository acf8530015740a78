// Checks that a staged program can run on this machine before it replaces the installed one.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace quindo::updates {

// The environment variable that makes the program print its version and exit 0 before it touches
// a display, a bus or its settings.
inline constexpr const char* kSelfCheckVariable = "QUINDO_SELF_CHECK";

// True when `program` is an ELF executable of this build's class, byte order and machine, whole
// enough to hold its program headers.
bool is_program_for_this_machine(const std::filesystem::path& program);

// Runs `program` in its self-check mode with an empty environment but the check variable; true
// when it exits 0 within `limit` and prints `expected_version` (compared as semantic versions).
// A program still running at the limit is killed.
bool program_reports_version(const std::filesystem::path& program,
                             std::string_view expected_version,
                             std::chrono::milliseconds limit = std::chrono::seconds(10));

// Both checks, in that order.
bool program_can_run(const std::filesystem::path& program, std::string_view expected_version);

}  // namespace quindo::updates
