// Replacing a bundle where the filesystem cannot exchange two folders in one step (some network
// filesystems): the new bundle's entries move in one by one, its programs last and each by a
// rename over the old one, so that the installed name always holds a program that starts. A
// journal in the bundle, written before the first move, lets the next start finish the moves.
#pragma once

#include <filesystem>

namespace quindo::updates {

inline constexpr const char* kMovesJournal = ".quindo-moves";

// Writes the journal naming `staged` (the new bundle), `previous` (an empty folder that receives
// the old entries) and the new entries, all in `bundle`'s parent. False, with nothing changed,
// when the new bundle cannot be moved in this way (a folder inside bin/, a line break in a name).
bool begin_bundle_moves(const std::filesystem::path& bundle, const std::filesystem::path& staged,
                        const std::filesystem::path& previous);

// Runs (or resumes) the moves of the bundle's journal, then removes it. False when there is no
// journal or a move failed.
bool finish_bundle_moves(const std::filesystem::path& bundle);

}  // namespace quindo::updates
