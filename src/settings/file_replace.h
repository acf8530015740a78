// Replacing a small file's content so that an interruption leaves the old or the new content,
// never a truncated mix.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace quindo {

struct StagedFile {
  enum class Status { Written, NotCreated, WriteFailed };
  Status status = Status::NotCreated;
  std::filesystem::path path;  // set only when Written
};

// The permission bits and owner a replacement must keep.
struct KeptAttributes {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// Writes `content` to a new file in the folder of `file` and flushes it to disk, with `keep`'s
// mode and owner when given (the umask's choice otherwise). On WriteFailed the partial file has
// already been removed; NotCreated also covers an owner that cannot be kept.
StagedFile stage_beside(const std::filesystem::path& file, std::string_view content,
                        const std::optional<KeptAttributes>& keep = std::nullopt);

// Renames the staged file over `file`; on failure removes the staged file and leaves `file` as
// it was.
bool move_into_place(const std::filesystem::path& staged, const std::filesystem::path& file);

// Truncates `file` (creating it if missing) and writes `content`; retries interrupted writes
// and gives up on a write of nothing.
bool overwrite_in_place(const std::filesystem::path& file, std::string_view content);

// The file a path stands for: symbolic links followed to their final target (which may not
// exist yet); the path itself when it is no link; nullopt when the links loop.
std::optional<std::filesystem::path> final_target(const std::filesystem::path& file);

// Replaces the content of `file`'s final target, keeping its mode and owner: stage_beside then
// move_into_place, in the target's folder; overwrite_in_place only when nothing can be created
// there (a read-only folder holding a writable file). A target without its owner's write
// permission is refused untouched: the user made it read-only. After a replacement, removes the
// staged copies that processes killed mid-save left beside the target.
bool replace_file_content(const std::filesystem::path& file, std::string_view content);

}  // namespace quindo
