// Code points, UTF-8 and percent-encoding for the URL parser (URL Standard §1.3 and §1.4).
#pragma once

#include <string>
#include <string_view>

namespace quindo::url {

// The percent-encode sets of §1.3, each a superset of the one before it (the special-query set
// adds to the query set only).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

bool in_encode_set(char32_t c, EncodeSet set);

// UTF-8 decode (Encoding Standard): each maximal invalid subpart becomes U+FFFD, never fails.
std::u32string utf8_decode(std::string_view bytes);

void append_utf8(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view text);

// "UTF-8 percent-encode c using set" (§1.3), appended to out.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// "percent-decode" (§1.3) of a byte sequence.
std::string percent_decode(std::string_view bytes);

inline bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_alphanumeric(char32_t c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
inline char32_t ascii_lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace quindo::url
