// IPv4 and IPv6 address parsing and serialisation for URL hosts (URL Standard §3.4 to §3.6).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quindo::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// "ends in a number" (§3.5) for an ASCII domain.
bool ends_in_a_number(std::string_view domain);

// The IPv4 parser (§3.5): dotted forms with one to four parts, each decimal, octal or hex.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

// The IPv6 parser (§3.5), input without brackets; accepts IPv4-in-IPv6 tails.
std::optional<Ipv6Address> parse_ipv6(std::u32string_view input);
// The compressed IPv6 serialisation (§3.6), without brackets.
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace quindo::url
