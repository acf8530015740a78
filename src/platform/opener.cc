#include "platform/opener.h"

#include <gio/gio.h>

namespace quindo::platform {

void open_with_default_application(const std::string& address) {
  // Not waited for; a missing handler or a refusal is dropped.
  g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quindo::platform
