// Whether a text parses as an absolute URL (used for package addresses).
#pragma once

#include <string_view>

namespace quindo::updates {

bool is_absolute_url(std::string_view text);

}  // namespace quindo::updates
