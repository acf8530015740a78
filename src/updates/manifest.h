// The update manifest a server publishes: parsing with the format's rules and the choice of the
// package for this build.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "updates/semver.h"

namespace quindo::updates {

struct PackageRef {
  std::string url;
  std::string signature;  // Base64 text of a minisign signature file
};

struct Manifest {
  SemVer version;  // from "version" or "name", leading v letters removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Per-build form when "platforms" is present: its entries, sorted by key.
  bool per_build = false;
  std::vector<std::pair<std::string, PackageRef>> platforms;
  PackageRef single;  // single-package form only
  nlohmann::json raw;
};

// Larger or deeper documents are refused before they can cost much.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr int kMaxManifestDepth = 32;

// nullopt when the body is not a usable manifest: invalid JSON or UTF-8, a key given twice
// ("name" with "version" counts as twice), a missing or invalid version, a pub_date that is not
// RFC 3339, a url that is not absolute, or a missing url/signature where one is required.
std::optional<Manifest> parse_manifest(std::string_view body);

// This build's platform keys in the order they are tried: "<os>-<arch>-<bundle>" first when the
// running program knows the package kind it was installed from, then "<os>-<arch>".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::optional<std::string_view> bundle);

// The package for this build; nullopt in per-build form when none of the keys is present.
std::optional<PackageRef> choose_package(const Manifest& manifest,
                                         const std::vector<std::string>& keys);

}  // namespace quindo::updates
