// A program killed between writing its staged copy and renaming it leaves the copy behind; the
// next save removes such copies, but never one that a live process may still rename.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "temp_folder.h"

namespace quindo {
namespace {

// The id of a process that has just ended.
long ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(AbandonedCopies, NextSaveRemovesOnlyCopiesOfEndedProcesses) {
  TempFolder folder;
  const std::string dead = ".settings.json.tmp-" + std::to_string(ended_process()) + "-3-1f";
  const std::string ours = ".settings.json.tmp-" + std::to_string(::getpid()) + "-9-2e";
  const std::string alive = ".settings.json.tmp-1-4-3d";  // init never ends
  const std::vector<std::string> kept = {".other.json.tmp-999999-1-1", ".settings.json.tmp-x-1",
                                         ".settings.json.tmp-42", "notes.txt"};
  for (const auto& name : std::vector<std::string>{dead, ours, alive}) {
    std::ofstream(folder / name) << "{";
  }
  for (const auto& name : kept) std::ofstream(folder / name) << "x";

  Settings settings;
  settings.server = "https://app.quindo.example";
  ASSERT_TRUE(write_settings_file(folder / "settings.json", settings));

  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {ours, alive, "settings.json"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.entries(), expected);
}

}  // namespace
}  // namespace quindo
