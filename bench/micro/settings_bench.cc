// Micro-benchmark of a settings save: the whole file rewritten safely (staged, synced, renamed),
// as after the login page reports its language. Linked into the same binary as micro_bench.cc.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

void BM_SaveSettings(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "quindo-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path file = fs::path(pattern) / "com.velmora.quindo" / "settings.json";
  quindo::Settings settings;
  settings.server = "https://app.host.example";
  settings.autostart_initialized = true;
  settings.editor = "https://docs.host.example";
  bool english = false;
  for (auto _ : state) {
    settings.lang = english ? "en" : "fr";  // a real change each time
    english = !english;
    if (!quindo::write_settings_file(file, settings)) {
      state.SkipWithError("the settings file could not be written");
      break;
    }
  }
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
