// The application origin quindo://localhost/: the start page's four files, from memory.
#pragma once

#include <webkit/webkit.h>

namespace quindo::platform {

inline constexpr const char* kAppScheme = "quindo";
inline constexpr const char* kAppOrigin = "quindo://localhost";

void register_app_scheme(WebKitWebContext* context);

}  // namespace quindo::platform
