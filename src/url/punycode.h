// Punycode (RFC 3492) for IDNA labels, without the "xn--" prefix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quindo::url {

std::optional<std::string> punycode_encode(std::u32string_view label);
std::optional<std::u32string> punycode_decode(std::string_view encoded);

}  // namespace quindo::url
