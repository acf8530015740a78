#include "common/xdg_base.h"

namespace quindo {

std::vector<std::string> invalid_xdg_variables(
    const std::function<const char*(const char*)>& lookup) {
  std::vector<std::string> invalid;
  for (const std::string_view name : kXdgBaseVariables) {
    const std::string key(name);
    const char* value = lookup(key.c_str());
    // Unset and empty already mean the default.
    if (value && *value && *value != '/') invalid.push_back(key);
  }
  return invalid;
}

}  // namespace quindo
