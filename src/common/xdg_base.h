// The XDG base directory variables the program and its libraries read.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quindo {

inline constexpr std::array<std::string_view, 4> kXdgBaseVariables = {
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

// The base directory variables that are set to a relative path. The base directory rules call
// such a value invalid: it must be ignored, so that the default folder under HOME is used.
// `lookup` answers like getenv (nullptr when unset).
std::vector<std::string> invalid_xdg_variables(
    const std::function<const char*(const char*)>& lookup);

}  // namespace quindo
