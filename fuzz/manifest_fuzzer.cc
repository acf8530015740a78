// libFuzzer target: the update manifest parser and package choice must never crash or hang on
// any server answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindo::updates;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (const auto manifest = parse_manifest(body)) {
    (void)manifest->version.to_string();
    (void)choose_package(*manifest, platform_keys("linux", "x86_64", "deb"));
  }
  (void)parse_semver(body);
  return 0;
}
