// Small text helpers shared by the plain modules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quindo {

// The first `max_chars` Unicode scalar values of a UTF-8 text. Invalid sequences each count as one
// character and come out as U+FFFD, so the result is always valid UTF-8.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_sanitize(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace quindo
