// The host parser (URL Standard §3.5) over decoded code points, shared by the URL parser.
#pragma once

#include <optional>
#include <string_view>

#include "url/url.h"

namespace quindo::url {

// "host parser" with input and isOpaque (true for non-special schemes). nullopt is failure.
std::optional<Host> parse_host_code_points(std::u32string_view input, bool is_opaque);

// Whether a domain to ASCII result holds a forbidden domain code point (§3.2).
bool has_forbidden_domain_code_point(std::string_view ascii);

}  // namespace quindo::url
