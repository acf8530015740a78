/*
 * Tests the two checks run on a program taken from an update package. is_program_for_this_machine
 * must accept the running test binary as written to disk and refuse copies altered to another
 * processor or word size, truncated copies, an empty file, a script, a missing path and a symbolic
 * link to an accepted file. program_reports_version runs small shell scripts that exit 9 unless
 * the check variable is set and the listed session variables are empty. It must accept only a zero
 * exit that printed the expected version, with or without a leading "v", within the given time.
 */
#include "updates/program_check.h"

#include <elf.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "test_support.h"

namespace quindo::updates {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

// Writes the bytes and sets mode 0755, then returns the path so that the result can be passed
// straight into a check.
fs::path executable(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  write_bytes(path, bytes);
  fs::permissions(path, fs::perms(0755));
  return path;
}

fs::path script(const fs::path& path, const std::string& text) {
  // Wraps the body in a /bin/sh script; for example, "echo 1.1.0" becomes "#!/bin/sh\necho
  // 1.1.0\n".
  const std::string whole = "#!/bin/sh\n" + text + "\n";
  return executable(path, std::vector<std::uint8_t>(whole.begin(), whole.end()));
}

// This test program is an ELF file of this machine: its variants stand for what a package holds.
TEST(ProgramForThisMachine, OnlyWholeElfFilesOfThisArchitecture) {
  testing::TempDir dir;
  // The test binary itself is the accepted case; requiring more than 4096 bytes keeps the
  // half-size copy well past the 64-byte header.
  const auto self = read_bytes("/proc/self/exe");
  ASSERT_GT(self.size(), 4096u);
  auto foreign = self;
  std::uint16_t own_machine = 0;  // at the same offset in 32- and 64-bit headers
  std::memcpy(&own_machine, self.data() + offsetof(Elf64_Ehdr, e_machine), 2);
  // Whatever this machine is, the other value always differs from it, so the patched copy is
  // foreign on both aarch64 and x86-64 hosts.
  const std::uint16_t other_machine = own_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  std::memcpy(foreign.data() + offsetof(Elf64_Ehdr, e_machine), &other_machine, 2);
  auto other_class = self;
  // Sets the class byte to the word size the binary was not built for, judged by the pointer size.
  other_class[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
  auto truncated = self;
  truncated.resize(self.size() / 2);
  auto header_only = self;
  // Sixty-four bytes is exactly one Elf64 header, so this copy has a valid header and nothing
  // after it.
  header_only.resize(64);

  EXPECT_TRUE(is_program_for_this_machine(executable(dir.path() / "whole", self)));
  const std::pair<const char*, std::vector<std::uint8_t>> refused[] = {
      {"another processor", foreign},
      {"another word size", other_class},
      {"truncated", truncated},
      {"header only", header_only},
      {"empty", {}},
      {"a script", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}},
  };
  // Each file is named after its case, so a failure names the variant that was accepted.
  for (const auto& [what, bytes] : refused) {
    EXPECT_FALSE(is_program_for_this_machine(executable(dir.path() / what, bytes))) << what;
  }
  EXPECT_FALSE(is_program_for_this_machine(dir.path() / "missing"));
  fs::create_symlink(dir.path() / "whole", dir.path() / "link");
  // The link points at the accepted file, so its refusal shows that a symbolic link itself is
  // refused whatever its target.
  EXPECT_FALSE(is_program_for_this_machine(dir.path() / "link"));
}

TEST(ProgramReportsVersion, ExitZeroWithTheVersionInItsCheckModeOnly) {
  testing::TempDir dir;
  // The check variable is the only thing in the environment.
  const std::string guard =
      "[ \"$QUINDO_SELF_CHECK\" = 1 ] && [ -z \"$HOME$DISPLAY$DBUS_SESSION_BUS_ADDRESS\" ] || exit "
      "9";
  struct Case {
    const char* what;
    std::string body;
    bool accepted;
  } cases[] = {
      {"the version", guard + "\necho 1.1.0", true},
      {"the version with a v", guard + "\necho v1.1.0", true},
      {"another version", guard + "\necho 1.2.0", false},
      {"no output", guard, false},
      {"a failure status", guard + "\necho 1.1.0\nexit 3", false},
      {"killed by a signal", guard + "\necho 1.1.0\nkill -9 $$", false},
      {"never ends", guard + "\necho 1.1.0\nexec sleep 60", false},
      {"closes its output, then hangs", guard + "\necho 1.1.0\nexec >&-\nexec sleep 60", false},
  };
  // Every case rewrites the same path; write_bytes truncates, so nothing from an earlier body
  // remains. The 2-second limit keeps the two "sleep 60" cases short.
  for (const auto& c : cases) {
    EXPECT_EQ(program_reports_version(script(dir.path() / "program", c.body), "1.1.0",
                                      std::chrono::seconds(2)),
              c.accepted)
        << c.what;
  }
  // A missing program is refused even with the default time limit.
  EXPECT_FALSE(program_reports_version(dir.path() / "missing", "1.1.0"));
}

}  // namespace
}  // namespace quindo::updates
