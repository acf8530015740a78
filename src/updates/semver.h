// Semantic Versioning 2.0.0 versions: parsing, standard form and the update precedence order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindo::updates {

struct SemVer {
  // Numbers are kept as their digit text so that any length compares correctly.
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // The standard form: MAJOR.MINOR.PATCH[-pre][+build], without leading v letters.
  std::string to_string() const;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Any number of leading letters v are ignored; nullopt when the rest is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence with a tie-break: when major, minor, patch and pre-release are equal, a version
// without build metadata ranks below one with it, and two build metadata compare identifier by
// identifier like pre-release identifiers. Negative, zero or positive like strcmp.
int compare_versions(const SemVer& a, const SemVer& b);

}  // namespace quindo::updates
