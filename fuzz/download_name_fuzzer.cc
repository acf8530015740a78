// Fuzzes the download destination with any proposed name and address: the chosen path must be a
// free file directly inside the download folder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "navigation/download_path.h"

namespace {

namespace fs = std::filesystem;

// One folder for the whole run, holding names that the inputs may collide with; removed at exit.
struct DownloadFolder {
  fs::path path;

  DownloadFolder() {
    std::string pattern = (fs::temp_directory_path() / "quindo-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path = pattern;
    for (const char* name :
         {"rapport.pdf", "rapport (1).pdf", "telechargement", ".profile", "archive.tar.gz", "_"}) {
      std::ofstream(path / name) << "x";
    }
    std::error_code ignored;
    fs::create_directory(path / "sub", ignored);
    fs::create_symlink(path / "missing", path / "lien", ignored);
  }
  ~DownloadFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& download_folder() {
  static const DownloadFolder folder;
  return folder.path;
}

void check(bool holds) {
  if (!holds) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes say where the proposed name ends and the address begins.
  const std::size_t split = (data[0] | (data[1] << 8)) % (size - 1);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string_view proposed = rest.substr(0, split);
  const std::string_view address = rest.substr(split);

  const fs::path& folder = download_folder();
  const std::optional<fs::path> chosen =
      quindo::navigation::choose_download_path(folder, proposed, address);
  check(chosen.has_value());  // the folder holds far fewer than 1000 names
  check(chosen->parent_path() == folder);
  const std::string file = chosen->filename().string();
  check(!file.empty() && file != "." && file != "..");
  check(file.find('/') == std::string::npos && file.find('\0') == std::string::npos);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(*chosen, error);
  check(error || status.type() == fs::file_type::not_found);
  return 0;
}
