#include "url/host.h"

#include <string>

#include "url/ip_address.h"
#include "url/percent_encode.h"

namespace quindo::url {

namespace {

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The opaque-host parser (§3.5).
std::optional<Host> parse_opaque_host(std::u32string_view input) {
  // 1. No forbidden host code point.
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  // 2-3. (Validation errors only), then C0-control percent-encode.
  std::string text;
  for (char32_t c : input) append_percent_encoded(text, c, EncodeSet::C0Control);
  return Host{text.empty() ? HostKind::Empty : HostKind::Opaque, text};
}

}  // namespace

std::optional<Host> parse_host_code_points(std::u32string_view input, bool is_opaque) {
  // 1. An IPv6 address in brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::IPv6, "[" + serialize_ipv6(*address) + "]"};
  }
  // 2. Hosts of non-special URLs are opaque.
  if (is_opaque) return parse_opaque_host(input);
  // 3. The caller never passes an empty host here; treat one as a failure all the same.
  if (input.empty()) return std::nullopt;
  // 4. domain = UTF-8 decode without BOM of the percent-decoded input.
  const std::u32string domain = utf8_decode(percent_decode(utf8_encode(input)));
  // 5-6. domain to ASCII; failure is failure.
  std::optional<std::string> ascii_domain = domain_to_ascii(utf8_encode(domain));
  if (!ascii_domain) return std::nullopt;
  // 7. A domain that ends in a number must be an IPv4 address.
  if (ends_in_a_number(*ascii_domain)) {
    const std::optional<std::uint32_t> address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    return Host{HostKind::IPv4, serialize_ipv4(*address)};
  }
  // 8. Otherwise a domain.
  return Host{HostKind::Domain, std::move(*ascii_domain)};
}

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  return parse_host_code_points(utf8_decode(input), is_opaque);
}

bool has_forbidden_domain_code_point(std::string_view ascii) {
  for (unsigned char c : ascii) {
    if (is_forbidden_domain_code_point(c)) return true;
  }
  return false;
}

}  // namespace quindo::url
