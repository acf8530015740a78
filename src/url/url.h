// WHATWG URL Standard (https://url.spec.whatwg.org/): parsing of absolute URLs (no base URL),
// serialisation, hosts and origins. Our own implementation; no packaged library follows the
// standard closely enough.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindo::url {

enum class HostKind { Domain, IPv4, IPv6, Opaque, Empty };

struct Host {
  HostKind kind = HostKind::Empty;
  // The host serialisation (§3.6): IPv4 dotted, IPv6 compressed with brackets, domains in ASCII.
  std::string text;
};

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  bool opaque_path = false;
  std::string opaque;             // the path when opaque_path is true
  std::vector<std::string> path;  // segments when opaque_path is false
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Host text as serialised (IPv6 with brackets); empty when there is no host.
  std::string host_text() const;
  std::string pathname() const;
  // The URL serialiser (§4.5); exclude_fragment drops "#…".
  std::string serialize(bool exclude_fragment = false) const;
};

// The basic URL parser (§4.4) with no base URL and no state override. nullopt means failure.
std::optional<Url> parse(std::string_view input);

// The host parser (§3.5) on its own: a host as it would appear in a URL, e.g. "example.com",
// "[::1]" or "192.168.0.1". is_opaque is true for hosts of non-special schemes.
std::optional<Host> parse_host(std::string_view input, bool is_opaque = false);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// domain to ASCII (§3.5) with beStrict false, through libidn2 (UTS #46, nontransitional).
std::optional<std::string> domain_to_ascii(std::string_view domain);

struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;  // host serialisation
  std::optional<std::uint16_t> port;
  // ASCII serialisation of an origin (HTML Standard): "null" when opaque.
  std::string serialize() const;
};

// The origin of a URL (§4.7), including blob: URLs whose inner URL is http(s).
Origin origin_of(const Url& url);

}  // namespace quindo::url
