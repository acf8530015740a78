// Origins of URLs (URL Standard §4.7) and their ASCII serialisation (HTML Standard).
#include "url/url.h"

namespace quindo::url {

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

Origin origin_of(const Url& url) {
  if (url.scheme == "blob") {
    // blob: 2-4. The origin of the URL in the path when it is http(s); there is no blob URL
    // store here, so step 1 does not apply. 5. Otherwise opaque.
    const std::optional<Url> path_url = parse(url.pathname());
    if (path_url && (path_url->scheme == "http" || path_url->scheme == "https")) {
      return origin_of(*path_url);
    }
    return Origin{};
  }
  if (url.scheme == "ftp" || url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
      url.scheme == "wss") {
    // A tuple origin; the port is already absent when it is the scheme's default.
    return Origin{false, url.scheme, url.host_text(), url.port};
  }
  // "file" and every other scheme: an opaque origin.
  return Origin{};
}

}  // namespace quindo::url
