// Where the tray's recolourable (symbolic) icon was installed with the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quindo::platform {

// The icon theme folder holding hicolor/scalable/status/<icon_name>.svg, for the item's
// IconThemePath: beside the running program first (the build tree's icons/, a bundle's or
// prefix's share/icons), then the user's and the system's data folders (install-user, .deb).
// nullopt when the icon was not installed.
std::optional<std::filesystem::path> find_icon_theme_path(std::string_view icon_name,
                                                          const std::filesystem::path& executable);

}  // namespace quindo::platform
