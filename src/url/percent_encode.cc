/*
 * Converts between code points, UTF-8 and percent-encoded bytes for the URL parser. in_encode_set
 * decides whether a code point is in a set. append_percent_encoded uses it with append_utf8 to
 * escape each byte of a member as "%XX" in upper-case hex. utf8_decode and percent_decode go the
 * other way and never fail.
 */
#include "url/percent_encode.h"

namespace quindo::url {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
  // C0 control percent-encode set: C0 controls and everything above U+007E.
  if (c < 0x20 || c > 0x7E) return true;
  // Only printable ASCII reaches here. Component falls through to Userinfo and then to Path, so
  // each set tests its own extra characters and then those of the set it contains; SpecialQuery
  // falls only into Query.
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::SpecialQuery:
      if (c == '\'') return true;
      [[fallthrough]];
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::Component:
      if (c == '$' || c == '%' || c == '&' || c == '+' || c == ',') return true;
      [[fallthrough]];
    case EncodeSet::Userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
          c == '|') {
        return true;
      }
      [[fallthrough]];
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}';
  }
  return false;
}

std::u32string utf8_decode(std::string_view bytes) {
  // The Encoding Standard's UTF-8 decoder, step by step, with replacement on error.
  std::u32string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int bytes_needed = 0;
  int bytes_seen = 0;
  // The bounds for the next continuation byte. They are narrowed only for the first continuation
  // after E0, ED, F0 or F4, which rejects overlong forms, surrogates and values above U+10FFFF,
  // and are reset once that byte is accepted.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (bytes_needed == 0) {
      if (byte <= 0x7F) {
        out.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x07;
      } else {
        out.push_back(0xFFFD);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The byte is not part of this sequence: emit U+FFFD and look at it again.
      code_point = 0;
      bytes_needed = bytes_seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(0xFFFD);
      // Stepping i back makes the loop read the rejected byte again as a possible lead byte, so E2
      // 41 yields U+FFFD followed by 'A'.
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++bytes_seen == bytes_needed) {
      out.push_back(code_point);
      code_point = 0;
      bytes_needed = bytes_seen = 0;
    }
  }
  // A sequence cut off at the end of the input gives one U+FFFD.
  if (bytes_needed != 0) out.push_back(0xFFFD);
  return out;
}

// Picks one to four bytes by the range of the code point; for example U+00E9 gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    // Any code point outside the set is printable ASCII, because every other code point is in
    // every set, so the narrowing cast keeps it exact.
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  // Each UTF-8 byte becomes '%' plus two upper-case hex digits; for example U+00E9 becomes
  // "%C3%A9".
  for (unsigned char byte : bytes) {
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it. Otherwise it is copied as is, so "%4G"
    // and a trailing "%4" stay unchanged.
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      const int high = hex_value(static_cast<unsigned char>(bytes[i + 1]));
      const int low = hex_value(static_cast<unsigned char>(bytes[i + 2]));
      if (high >= 0 && low >= 0) {
        // The decoded byte can have any value, including '%'. It is not decoded again because i
        // moves past both digits.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(bytes[i]);
  }
  return out;
}

}  // namespace quindo::url
