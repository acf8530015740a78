// The tray image as a StatusNotifierItem pixmap list.
#pragma once

#include <glib.h>

#include <string_view>

namespace quindo::platform {

// A new reference to an a(iiay) value: one ARGB32 image in network byte order decoded from `png`,
// or an empty list when `png` is empty or does not decode.
GVariant* tray_icon_pixmaps(std::string_view png);

}  // namespace quindo::platform
