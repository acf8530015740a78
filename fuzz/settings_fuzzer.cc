// Fuzzes reading settings.json: whatever the bytes, loading neither throws nor yields a server
// address that the rules refuse, and what is loaded survives a write and a reload.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/server_address.h"
#include "settings/settings.h"

namespace {

const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    char pattern[] = "/tmp/quindo-settings-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = scratch_folder() / "settings.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const quindo::Settings loaded = quindo::load_settings(file);
    if (!quindo::check_server_address(loaded.server).ok()) abort();

    // What the program writes, it reads back unchanged.
    const std::string text = quindo::settings_to_json(loaded);
    const auto reparsed = quindo::parse_settings(text);
    if (!reparsed || !(*reparsed == loaded)) abort();
    if (text.empty() || text.back() != '}') abort();
  } catch (...) {
    abort();
  }
  return 0;
}
