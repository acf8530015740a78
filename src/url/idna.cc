// domain to ASCII (URL Standard §3.5) over libidn2's UTS #46 processing.
//
// libidn2 maps labels as UTS #46 asks (nontransitional, no STD3 rules) and checks the Bidi and
// joiner rules, but it judges code points by IDNA2008, so it refuses symbols that UTS #46 allows
// (the conformance test lists them), and it applies rules the URL Standard turns off: hyphen
// placement and the DNS length limits. Labels it refuses only for the latter are mapped again
// piece by piece, split where the refused rule cannot see the difference, and encoded here.
#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "url/host.h"
#include "url/percent_encode.h"
#include "url/punycode.h"
#include "url/url.h"

namespace quindo::url {

namespace {

constexpr int kIdnaFlags = IDN2_NONTRANSITIONAL;
// Longest piece handed to libidn2 when a label is split for its length limit.
constexpr std::size_t kPieceLength = 24;
// Punycode encoding takes time in proportion to length times distinct code points; labels this
// long (sixteen times the DNS limit) are refused rather than encoded.
constexpr std::size_t kLongestPiecewiseLabel = 1024;

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool is_ascii(std::u32string_view text) {
  for (char32_t c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return out;
}

struct IdnResult {
  int code = IDN2_OK;
  std::string ascii;
};

IdnResult idn2_label(const std::string& label) {
  char* raw = nullptr;
  IdnResult result;
  result.code = idn2_to_ascii_8z(label.c_str(), &raw, kIdnaFlags);
  const std::unique_ptr<char, decltype(&std::free)> owned(raw, &std::free);
  if (result.code == IDN2_OK && raw != nullptr) result.ascii = raw;
  return result;
}

// The mapped (Unicode) form of one piece of a label, through libidn2; nullopt on failure.
std::optional<std::u32string> map_piece(std::u32string_view piece) {
  if (is_ascii(piece)) {
    std::u32string lower(piece);
    for (char32_t& c : lower) c = ascii_lower(c);
    return lower;
  }
  const IdnResult mapped = idn2_label(utf8_encode(piece));
  if (mapped.code != IDN2_OK) return std::nullopt;
  if (mapped.ascii.rfind("xn--", 0) == 0) return punycode_decode(mapped.ascii.substr(4));
  return utf8_decode(mapped.ascii);
}

// Splits before ASCII code points so that no piece is longer than kPieceLength. Canonical
// composition never joins a code point to a following ASCII one, so mapping the pieces apart
// gives the mapping of the whole.
std::vector<std::u32string_view> split_long(std::u32string_view text) {
  std::vector<std::u32string_view> pieces;
  while (text.size() > kPieceLength) {
    std::size_t cut = kPieceLength;
    while (cut > 1 && text[cut] >= 0x80) --cut;
    if (text[cut] >= 0x80) break;
    pieces.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  pieces.push_back(text);
  return pieces;
}

// ASCII code points that UTS #46 keeps as they are (without STD3 rules) but IDNA2008 refuses.
// None of them takes part in canonical composition except "=" ("=" + U+0338 is U+2260), which
// counts only in labels without U+0338.
bool is_plain_ascii_separator(char32_t c, bool label_has_u0338) {
  return c < 0x80 && !is_ascii_alphanumeric(c) && !(c == '=' && label_has_u0338);
}

// Right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, NKo and their extensions and
// presentation forms). The Bidi rule looks at a label as a whole, which the piecewise mapping
// below cannot do, so such labels are refused there rather than risk accepting a bad one.
bool is_in_rtl_block(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}

// A label libidn2 refused only for a rule the URL Standard turns off (hyphen placement, DNS
// length, ASCII punctuation): map the words between such punctuation one by one (long words in
// short pieces), and encode the whole label here. Joiner and combining-mark rules are still
// applied by libidn2 to each piece, which can only refuse more, never less.
std::optional<std::string> map_label_in_pieces(std::u32string_view label) {
  if (label.size() > kLongestPiecewiseLabel) return std::nullopt;
  const bool has_u0338 = label.find(U'\u0338') != std::u32string_view::npos;
  std::u32string mapped;
  std::size_t start = 0;
  while (start <= label.size()) {
    std::size_t end = start;
    while (end < label.size() && !is_plain_ascii_separator(label[end], has_u0338)) ++end;
    for (std::u32string_view piece : split_long(label.substr(start, end - start))) {
      if (piece.empty()) continue;
      const std::optional<std::u32string> mapped_piece = map_piece(piece);
      if (!mapped_piece) return std::nullopt;
      mapped += *mapped_piece;
    }
    if (end == label.size()) break;
    mapped.push_back(label[end]);
    start = end + 1;
  }
  for (char32_t c : mapped) {
    // A piece that mapped to a label separator would change the labels: refuse it.
    if (c == '.' || is_in_rtl_block(c)) return std::nullopt;
  }
  if (is_ascii(mapped)) return utf8_encode(mapped);
  // A U-label must not look like an A-label.
  if (mapped.rfind(U"xn--", 0) == 0) return std::nullopt;
  const std::optional<std::string> encoded = punycode_encode(mapped);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

bool has_plain_ascii_separator(std::u32string_view label) {
  const bool has_u0338 = label.find(U'\u0338') != std::u32string_view::npos;
  for (char32_t c : label) {
    if (is_plain_ascii_separator(c, has_u0338)) return true;
  }
  return false;
}

std::optional<std::string> label_to_ascii(const std::string& label) {
  if (label.empty()) return label;
  if (is_ascii(label)) {
    std::string lower = ascii_lowercase(label);
    // An A-label must decode to a valid U-label.
    if (lower.rfind("xn--", 0) == 0 && idn2_label(lower).code != IDN2_OK) return std::nullopt;
    return lower;
  }
  const IdnResult result = idn2_label(label);
  if (result.code == IDN2_OK) return result.ascii;
  const std::u32string code_points = utf8_decode(label);
  switch (result.code) {
    case IDN2_2HYPHEN:
    case IDN2_HYPHEN_STARTEND:
    case IDN2_TOO_BIG_LABEL:
    case IDN2_TOO_BIG_DOMAIN:
    case IDN2_PUNYCODE_BIG_OUTPUT:
      return map_label_in_pieces(code_points);
    case IDN2_DISALLOWED:
    case IDN2_ALABEL_ROUNDTRIP_FAILED:
      // Also what libidn2 reports for over-long labels and for some ASCII punctuation.
      if (code_points.size() > 63 || has_plain_ascii_separator(code_points)) {
        return map_label_in_pieces(code_points);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// UTS #46 label separators: U+002E and the three full stops that map to it.
std::vector<std::string> split_labels(std::string_view domain) {
  std::vector<std::string> labels(1);
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const std::string_view rest = domain.substr(i);
    std::size_t separator_length = 0;
    if (rest[0] == '.') {
      separator_length = 1;
    } else if (rest.rfind("\xE3\x80\x82", 0) == 0 || rest.rfind("\xEF\xBC\x8E", 0) == 0 ||
               rest.rfind("\xEF\xBD\xA1", 0) == 0) {
      separator_length = 3;
    }
    if (separator_length == 0) {
      labels.back().push_back(domain[i]);
      continue;
    }
    labels.emplace_back();
    i += separator_length - 1;
  }
  return labels;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // 1. UTS #46 ToASCII. An ASCII domain only needs lower-casing: the forbidden code points
  // are checked below, and A-labels in it are kept as they are.
  std::string result;
  if (is_ascii(domain)) {
    result = ascii_lowercase(domain);
  } else {
    // libidn2 takes NUL-terminated text; U+0000 is a forbidden domain code point anyway.
    if (domain.find('\0') != std::string_view::npos) return std::nullopt;
    const std::vector<std::string> labels = split_labels(domain);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const std::optional<std::string> ascii = label_to_ascii(labels[i]);
      // 2. Failure is failure.
      if (!ascii) return std::nullopt;
      if (i != 0) result.push_back('.');
      result += *ascii;
    }
  }
  // 3. An empty result is a failure.
  if (result.empty()) return std::nullopt;
  // 4. No forbidden domain code point.
  if (has_forbidden_domain_code_point(result)) return std::nullopt;
  return result;
}

}  // namespace quindo::url
