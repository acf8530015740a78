// libFuzzer target: minisign key and signature decoding and verification on arbitrary texts.
// The input is split at the first two NUL bytes into public key, signature and package.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "updates/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindo::updates;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\0');
  const std::string_view key = input.substr(0, first);
  std::string_view signature;
  std::span<const std::uint8_t> package;
  if (first != std::string_view::npos) {
    const std::string_view rest = input.substr(first + 1);
    const std::size_t second = rest.find('\0');
    signature = rest.substr(0, second);
    if (second != std::string_view::npos) {
      package = std::span(data + first + 1 + second + 1, size - (first + 1 + second + 1));
    }
  }
  (void)decode_public_key(key);
  (void)decode_signature(signature);
  (void)verify_package(package, signature, key, "1.1.0");
  return 0;
}
