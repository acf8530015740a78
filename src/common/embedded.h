// Files compiled into the program (see cmake/Embed.cmake).
#pragma once

#include <string_view>

namespace quindo::embedded {
// As string_views these texts carry their own length and need not end in a zero byte; hand them
// only to interfaces that take a length as well.
extern const std::string_view ui_index_html;
extern const std::string_view ui_app_js;
extern const std::string_view ui_app_css;
extern const std::string_view ui_logo_svg;
extern const std::string_view bridge_js;
extern const std::string_view ipc_world_js;
extern const std::string_view invoke_js;
extern const std::string_view tray_icon_png;
extern const std::string_view config_permissions_json;
extern const std::string_view config_start_page_capability_json;
}  // namespace quindo::embedded
