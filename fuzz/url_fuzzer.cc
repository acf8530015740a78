// libFuzzer target for the URL parser: whatever parses must serialise to a text that parses
// back to the same serialisation, with the same origin; and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The host parser alone, special and opaque.
  (void)quindo::url::parse_host(input, false);
  (void)quindo::url::parse_host(input, true);

  const std::optional<quindo::url::Url> url = quindo::url::parse(input);
  if (!url) return 0;
  const std::string href = url->serialize();
  const std::optional<quindo::url::Url> again = quindo::url::parse(href);
  if (!again || again->serialize() != href) std::abort();
  if (quindo::url::origin_of(*again).serialize() != quindo::url::origin_of(*url).serialize()) {
    std::abort();
  }
  return 0;
}
