// The proxies the system's settings give for an address (GIO's proxy resolver, which also serves
// the web view), so that update traffic leaves the way the rest of the program's does.
#pragma once

#include <string>
#include <vector>

namespace quindo::platform {

// In the order to try them, e.g. {"http://proxy.example:3128"} or {"direct://"}; blocking, safe on
// any thread. An address the resolver cannot answer for gives {"direct://"}.
std::vector<std::string> system_proxies_for(const std::string& address);

}  // namespace quindo::platform
