// Hands an address to the user's default application for its scheme (never through a shell).
#pragma once

#include <string>

namespace quindo::platform {

void open_with_default_application(const std::string& address);

}  // namespace quindo::platform
