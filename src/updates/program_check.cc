/*
 * Checks whether a staged program can run here in two stages. The first is a static check of its
 * ELF header and program headers against the class, byte order and machine this program was built
 * for. The second runs it with only the self-check variable in its environment and compares the
 * version it prints with the expected one. program_can_run starts the process only when the static
 * check passes. Fd closes descriptors at scope end, and the child gets its own process group so a
 * timeout can kill everything it started.
 */
#include "updates/program_check.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "updates/semver.h"

namespace quindo::updates {
namespace {

// What this program itself was built for: a package's program must match it exactly.
#if defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned kMachine = EM_ARM;
#else
#error "no update platform key for this processor"
#endif
// The pointer size selects the 64- or 32-bit ELF class and header types.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

using Ehdr = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;

// Owns one descriptor and closes it at scope end; -1 means none.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// pread is repeated over short reads. End of file (0) or an error returns false, so a range that
// passes the end of the file fails.
bool read_all(int fd, void* buffer, std::size_t size, off_t offset) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = pread(fd, out, size, offset);
    if (got <= 0) return false;
    out += got;
    offset += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool is_program_for_this_machine(const std::filesystem::path& program) {
  // O_NOFOLLOW refuses a symbolic link at the program's path.
  Fd file{open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (file.fd < 0) return false;
  struct stat info {};
  if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  Ehdr header{};
  if (!read_all(file.fd, &header, sizeof header, 0)) return false;
  // The type must be ET_EXEC or ET_DYN (position-independent). e_phentsize must equal the native
  // Phdr size, or the reads below would misparse.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kClass ||
      header.e_ident[EI_DATA] != kData || header.e_machine != kMachine ||
      (header.e_type != ET_EXEC && header.e_type != ET_DYN) || header.e_phentsize != sizeof(Phdr) ||
      header.e_phnum == 0) {
    return false;
  }
  // A truncated file loses its end first, where the linker puts the section table: it and every
  // loaded segment must lie inside the file.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The sums use 64-bit arithmetic. With e_phoff 64, 13 headers and a 56-byte Phdr, the file must
  // hold at least 64 + 728 = 792 bytes.
  if (header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(Phdr) > size) return false;
  if (header.e_shnum != 0 &&
      header.e_shoff + std::uint64_t{header.e_shnum} * header.e_shentsize > size) {
    return false;
  }
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Phdr segment{};
    if (!read_all(file.fd, &segment, sizeof segment,
                  static_cast<off_t>(header.e_phoff + i * sizeof(Phdr)))) {
      return false;
    }
    // Only loadable segments are checked against the file size.
    if (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz > size) return false;
  }
  return true;
}

bool program_reports_version(const std::filesystem::path& program,
                             std::string_view expected_version, std::chrono::milliseconds limit) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the new descriptor 1, so the child keeps its output while the
  // original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a hung check can be ended with whatever it started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // A group of 0 gives the child a group named by its own pid, which kill(-child) reaches.
  posix_spawnattr_setpgroup(&attributes, 0);
  const std::string variable = std::string(kSelfCheckVariable) + "=1";
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  // The environment holds only the variable, with no PATH or HOME.
  char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, path.c_str(), &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's write end must close here, or the read below would never see end of file.
  close(write_end.fd);
  write_end.fd = -1;
  if (spawned != 0) return false;

  std::string output;
  // One deadline covers both the reading and the waiting for exit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool in_time = true;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      in_time = false;
      break;
    }
    pollfd wait{read_end.fd, POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A return of 0 means the time ran out. Any error other than EINTR also counts as not in time.
    if (ready <= 0) {
      in_time = false;
      break;
    }
    std::array<char, 256> buffer{};
    const ssize_t got = read(read_end.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the program closed its output: it has ended or is about to
    // Chunks are appended while the text is under 4096 bytes, so it can reach 4096 + 255.
    if (output.size() < 4096) output.append(buffer.data(), static_cast<std::size_t>(got));
  }
  // Killing the group also ends any descendants still holding the pipe.
  if (!in_time) kill(-child, SIGKILL);
  int status = 0;
  // Output closed is not yet exit: wait for the end, but never past the limit.
  while (in_time) {
    // WNOHANG is polled every 10 ms so the wait cannot pass the deadline.
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      in_time = false;
      kill(-child, SIGKILL);
      break;
    }
    usleep(10'000);
  }
  if (!in_time) {
    // The killed child is reaped so no zombie remains.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  const auto reported = parse_semver(output);
  const auto expected = parse_semver(expected_version);
  // Both texts must parse, and only the parsed values are compared.
  return reported && expected && *reported == *expected;
}

bool program_can_run(const std::filesystem::path& program, std::string_view expected_version) {
  // The static check runs first, so a foreign or truncated file is never started.
  return is_program_for_this_machine(program) && program_reports_version(program, expected_version);
}

}  // namespace quindo::updates
