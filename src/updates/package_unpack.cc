#include "updates/package_unpack.h"

#include <memory>
#include <optional>
#include <string>

#include <archive.h>
#include <archive_entry.h>

namespace quindo::updates {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// An entry name relative to the bundle root, lexically normalised; nullopt when it is absolute or
// climbs out with "..". The root itself comes out empty.
std::optional<fs::path> relative_inside(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const fs::path path(name);
  if (path.is_absolute() || path.has_root_path()) return std::nullopt;
  fs::path clean;
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    clean /= part;
  }
  return clean;
}

// A symbolic link's target must stay in the bundle once resolved against the link's folder.
bool link_target_inside(const fs::path& link, const std::string& target) {
  if (target.empty() || fs::path(target).is_absolute()) return false;
  int depth = 0;
  for (const auto& part : link.parent_path()) {
    if (part != "." && !part.empty()) ++depth;
  }
  for (const auto& part : fs::path(target)) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

bool write_data(archive* in, archive* out) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int status = archive_read_data_block(in, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return true;
    if (status != ARCHIVE_OK) return false;
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return false;
  }
}

}  // namespace

bool unpack_package(std::span<const std::uint8_t> package, const fs::path& folder) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return false;
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // No owner, ACL, extended attribute or file flag from the archive; permission bits only.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return false;
  }

  bool any_entry = false;
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return false;
    // The "none" filter is always built in; a plain tar is not a package.
    if (archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP) return false;

    const char* raw_name = archive_entry_pathname(entry);
    const auto name = relative_inside(raw_name ? raw_name : "");
    if (!name) return false;
    const char* hardlink = archive_entry_hardlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    if (name->empty()) {
      if (type != AE_IFDIR || hardlink != nullptr) return false;
      continue;  // the root: the folder already exists
    }
    if (hardlink != nullptr) {
      const auto target = relative_inside(hardlink);
      if (!target || target->empty()) return false;
      archive_entry_set_hardlink(entry, (folder / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_target_inside(*name, target)) return false;
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return false;  // devices, fifos and sockets have no place in a bundle
    }
    archive_entry_set_pathname(entry, (folder / *name).c_str());
    // A warning (a time that could not be set) is harmless; a refusal is ARCHIVE_FAILED or worse.
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return false;
    if (archive_entry_size(entry) > 0 && !write_data(in.get(), out.get())) return false;
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return false;
    any_entry = true;
  }
  return any_entry && archive_write_close(out.get()) == ARCHIVE_OK;
}

}  // namespace quindo::updates
