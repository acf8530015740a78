// The URL serialiser (URL Standard §4.5) and the scheme tables (§4.1).
#include <string>

#include "url/url.h"

namespace quindo::url {

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

std::string Url::host_text() const {
  return host ? host->text : std::string();
}

std::string Url::pathname() const {
  // URL path serializer (§4.5): the opaque path as is, otherwise "/" before each segment.
  if (opaque_path) return opaque;
  std::string out;
  for (const std::string& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::serialize(bool exclude_fragment) const {
  // 1.
  std::string out = scheme + ":";
  if (host) {
    // 2. "//", credentials when present, host and port.
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += host->text;
    if (port) out += ":" + std::to_string(*port);
  }
  // 3. A path starting with an empty segment and no host would read as "//host": guard it.
  if (!host && !opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
  // 4.
  out += pathname();
  // 5.
  if (query) out += "?" + *query;
  // 6.
  if (!exclude_fragment && fragment) out += "#" + *fragment;
  return out;
}

}  // namespace quindo::url
