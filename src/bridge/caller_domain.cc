#include "bridge/caller_domain.h"

#include "url/url.h"

namespace quindo {

bool document_domain_is_own_host(std::string_view origin, std::string_view document_domain) {
  if (document_domain.empty()) return false;
  const std::optional<url::Url> parsed = url::parse(origin);
  if (!parsed || !parsed->host) return false;
  const std::string host = parsed->host_text();
  if (host.empty()) return false;
  if (document_domain == host) return true;
  // The engine may give an IPv6 host without its brackets.
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         document_domain == std::string_view(host).substr(1, host.size() - 2);
}

}  // namespace quindo
