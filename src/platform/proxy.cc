#include "platform/proxy.h"

#include <gio/gio.h>

namespace quindo::platform {

std::vector<std::string> system_proxies_for(const std::string& address) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not ours to release
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) proxies = g_proxy_resolver_lookup(resolver, address.c_str(), nullptr, &error);
  std::vector<std::string> found;
  for (gchar** p = proxies; p != nullptr && *p != nullptr; ++p) found.emplace_back(*p);
  if (found.empty()) found.emplace_back("direct://");
  return found;
}

}  // namespace quindo::platform
