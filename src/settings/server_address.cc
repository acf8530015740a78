/*
 * Validates server addresses given as text and derives the origins trusted because of them.
 * check_server_address trims the text, adds https when no scheme marker is present, parses it with
 * url::parse and enforces the scheme and component rules. The other functions build on it.
 * current_server_address falls back to the compiled-in default. trusted_origins joins the server's
 * origin with the editor's, whether stored or derived by convention, and is_trusted matches an
 * address's origin against such a list by exact text.
 */
#include "settings/server_address.h"

#include <array>

#include "build_config.h"

namespace quindo {
namespace {

// The UTF-8 forms of the 25 characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::string_view trim_white_space(std::string_view text) {
  bool trimmed = true;
  // Passes repeat until one removes nothing, because a removal can expose a character that sits
  // earlier in the table.
  while (trimmed && !text.empty()) {
    trimmed = false;
    for (std::string_view space : kWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

AddressCheck refuse(std::string_view error) {
  return AddressCheck{std::nullopt, std::string(error)};
}

}  // namespace

AddressCheck check_server_address(std::string_view text) {
  text = trim_white_space(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  // Slashes are dropped before the empty check, so "  / " counts as empty.
  if (text.empty()) return refuse(kAddressEmpty);

  std::string candidate(text);
  if (candidate.find("://") == std::string::npos) candidate.insert(0, "https://");

  std::optional<url::Url> parsed = url::parse(candidate);
  // A host that parses but is empty is refused like unparsable text.
  if (!parsed || !parsed->host || parsed->host->kind == url::HostKind::Empty ||
      parsed->host->text.empty()) {
    return refuse(kAddressInvalid);
  }
  // A password, the port and the path are deliberately not examined.
  if (!parsed->username.empty() || parsed->query || parsed->fragment) {
    return refuse(kAddressInvalid);
  }
  // Plain http is accepted only for this computer's names; any scheme other than http or https is
  // invalid.
  if (parsed->scheme == "http") {
    if (!is_local_host(parsed->host_text())) return refuse(kAddressNeedsHttps);
  } else if (parsed->scheme != "https") {
    return refuse(kAddressInvalid);
  }
  return AddressCheck{std::move(parsed), {}};
}

std::string address_text(const url::Url& address) {
  // Removing the trailing slashes lets callers append "/path" without doubling the separator.
  std::string text = address.serialize();
  while (text.ends_with('/')) text.pop_back();
  return text;
}

url::Url current_server_address(std::string_view stored_server) {
  AddressCheck stored = check_server_address(stored_server);
  if (stored.ok()) return *std::move(stored.address);
  AddressCheck fallback = check_server_address(config::kDefaultServer);
  // The default passes the rules in every correct build (checked when building).
  return fallback.ok() ? *std::move(fallback.address) : url::Url{};
}

bool is_local_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]" ||
         host.ends_with(".localhost");
}

std::string origin_text(const url::Url& address) {
  return url::origin_of(address).serialize();
}

std::vector<std::string> trusted_origins(std::string_view stored_server,
                                         std::string_view stored_editor) {
  const url::Url server = current_server_address(stored_server);
  std::vector<std::string> origins{origin_text(server)};

  AddressCheck editor = check_server_address(stored_editor);
  if (editor.ok()) {
    origins.push_back(origin_text(*editor.address));
    return origins;
  }

  // No usable editor address: the editor lives beside the server, by convention.
  const std::string host = server.host_text();
  // For a local server the editor is taken to be on port 8090 of this machine, reached both by
  // name and by loopback address.
  if (is_local_host(host)) {
    origins.emplace_back("http://localhost:8090");
    origins.emplace_back("http://127.0.0.1:8090");
    return origins;
  }
  const bool is_ip_literal = server.host && (server.host->kind == url::HostKind::IPv4 ||
                                             server.host->kind == url::HostKind::IPv6);
  // The convention applies only to domain names: IP literals, and hosts written with a leading
  // bracket, get no derived editor origin.
  if (!host.empty() && !is_ip_literal && !host.starts_with('[')) {
    std::string_view name = host;
    if (name.starts_with("app.")) name.remove_prefix(4);
    origins.push_back("https://docs." + std::string(name));
  }
  return origins;
}

bool is_trusted(const url::Url& address, const std::vector<std::string>& trusted) {
  // The match is exact text, so scheme, host and port must all agree.
  const std::string origin = origin_text(address);
  for (const std::string& entry : trusted) {
    if (entry == origin) return true;
  }
  return false;
}

bool default_server_is_valid() {
  const AddressCheck check = check_server_address(config::kDefaultServer);
  // The default must round-trip unchanged, so a default holding a trailing "/" or a path fails.
  return check.ok() && address_text(*check.address) == config::kDefaultServer &&
         check.address->pathname() == "/";
}

}  // namespace quindo
