#include "settings/file_replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quindo {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting whether the close succeeded (a late write error shows up here).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

int fsync_retrying(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// A name nobody else uses: the process id, a counter and the clock, created with O_EXCL anyway.
std::filesystem::path temporary_name(const std::filesystem::path& file) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u-%llx", static_cast<long>(::getpid()),
                counter.fetch_add(1), static_cast<unsigned long long>(now));
  std::filesystem::path name = file;
  name.replace_filename("." + file.filename().string() + suffix);
  return name;
}

// The process id in a staged copy's name (".<file>.tmp-<pid>-…"), or 0 when the name is not one.
long staging_process(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
  return (pid > 0 && end && *end == '-') ? pid : 0;
}

// A process killed between staging and renaming leaves its copy behind: removes the copies of
// processes that no longer exist. A live process's copy may be about to be renamed: kept.
void remove_abandoned_copies(const std::filesystem::path& file) {
  const std::string prefix = "." + file.filename().string() + ".tmp-";
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const long pid = staging_process(it->path().filename().string(), prefix);
    if (pid == 0 || pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink(it->path().c_str());
  }
}

void flush_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) fsync_retrying(dir.get());
}

// Gives a fresh staged file the mode and owner of the file it replaces. False when the owner
// cannot be given (another user's file): the rename would then hand the file over to us.
bool take_attributes(int fd, const KeptAttributes& keep) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  if ((info.st_uid != keep.owner || info.st_gid != keep.group) &&
      ::fchown(fd, keep.owner, keep.group) != 0) {
    return false;
  }
  return ::fchmod(fd, keep.mode) == 0;
}

}  // namespace

StagedFile stage_beside(const std::filesystem::path& file, std::string_view content,
                        const std::optional<KeptAttributes>& keep) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::filesystem::path temp = temporary_name(file);
    // 0666 so that the umask decides, as for a file created in place; a kept mode comes after.
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return {};
    }
    if (keep && !take_attributes(fd.get(), *keep)) {
      fd.close();
      ::unlink(temp.c_str());
      return {};
    }
    const bool written = write_all(fd.get(), content) && fsync_retrying(fd.get()) == 0;
    if (fd.close() && written) return {StagedFile::Status::Written, temp};
    ::unlink(temp.c_str());
    return {StagedFile::Status::WriteFailed, {}};
  }
  return {};
}

bool move_into_place(const std::filesystem::path& staged, const std::filesystem::path& file) {
  if (::rename(staged.c_str(), file.c_str()) != 0) {
    ::unlink(staged.c_str());
    return false;
  }
  flush_folder(file);
  return true;
}

bool overwrite_in_place(const std::filesystem::path& file, std::string_view content) {
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return false;
  const bool written = write_all(fd.get(), content);
  return fd.close() && written;
}

std::optional<std::filesystem::path> final_target(const std::filesystem::path& file) {
  std::filesystem::path current = file;
  // The kernel's own limit on links followed in one lookup.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code error;
    const std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) return current;  // not a link (or missing): this is the file
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::nullopt;
}

bool replace_file_content(const std::filesystem::path& file, std::string_view content) {
  // Writing through a link keeps the link: the user's dotfiles manager points it elsewhere.
  const std::optional<std::filesystem::path> found = final_target(file);
  if (!found) return false;
  const std::filesystem::path& target = *found;
  std::optional<KeptAttributes> keep;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    // Mode bits, not access(): root may write anything, yet a read-only file stays read-only.
    if ((info.st_mode & S_IWUSR) == 0) return false;
    keep = KeptAttributes{static_cast<mode_t>(info.st_mode & 07777), info.st_uid, info.st_gid};
  }
  const StagedFile staged = stage_beside(target, content, keep);
  switch (staged.status) {
    case StagedFile::Status::Written:
      if (!move_into_place(staged.path, target)) return false;
      remove_abandoned_copies(target);
      return true;
    case StagedFile::Status::NotCreated:
      return overwrite_in_place(target, content);
    case StagedFile::Status::WriteFailed:
      break;  // a full disk would also fail in place, after truncating the old content
  }
  return false;
}

}  // namespace quindo
