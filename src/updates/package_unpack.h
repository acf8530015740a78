// Safe unpacking of an update package into an empty folder.
//
// A package is a gzip-compressed tar archive of the application bundle. A bundle is the install
// folder that holds bin/quindo, the empty marker file ".quindo-bundle" and everything else the
// program ships (share/…); the archive holds the bundle's contents at its root ("./bin/quindo" or
// "bin/quindo"), with no enclosing folder. The marker keeps an update from ever replacing a shared
// prefix such as /usr or /usr/local, whose bin/quindo looks the same.
// Only directories, regular files, symbolic links and hard links are accepted, and none of them may
// reach outside the folder: absolute names, ".." components, links whose target leaves the folder
// and writes through links are all refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace quindo::updates {

// Unpacks into `folder`, which must exist. False when the archive is not a gzip tar, is damaged or
// holds a refused entry; the folder may then hold part of the contents and is the caller's to
// remove.
bool unpack_package(std::span<const std::uint8_t> package, const std::filesystem::path& folder);

}  // namespace quindo::updates
