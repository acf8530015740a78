// Replacing a small file's content so that an interruption leaves the old or the new content,
// never a truncated mix.
#pragma once

#include <filesystem>
#include <string_view>

namespace quindo {

struct StagedFile {
  enum class Status { Written, NotCreated, WriteFailed };
  Status status = Status::NotCreated;
  std::filesystem::path path;  // set only when Written
};

// Writes `content` to a new file in the folder of `file` and flushes it to disk. On WriteFailed
// the partial file has already been removed.
StagedFile stage_beside(const std::filesystem::path& file, std::string_view content);

// Renames the staged file over `file`; on failure removes the staged file and leaves `file` as
// it was.
bool move_into_place(const std::filesystem::path& staged, const std::filesystem::path& file);

// Truncates `file` (creating it if missing) and writes `content`; retries interrupted writes
// and gives up on a write of nothing.
bool overwrite_in_place(const std::filesystem::path& file, std::string_view content);

// stage_beside then move_into_place; overwrite_in_place only when nothing can be created in the
// folder (a read-only folder holding a writable file). After a replacement, removes the staged
// copies that processes killed mid-save left beside the file.
bool replace_file_content(const std::filesystem::path& file, std::string_view content);

}  // namespace quindo
