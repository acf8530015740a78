/*
 * Encodes a label of code points to Punycode and decodes it back, following RFC 3492 with base-36
 * digits. Both directions share the adapt and threshold helpers. Each returns nullopt rather than
 * letting delta, i or w grow past kMaxInt. Decoding also rejects non-ASCII bytes before the
 * delimiter, invalid digits, truncated numbers, and results that are surrogates or above U+10FFFF.
 */
#include "url/punycode.h"

#include <cstdint>

namespace quindo::url {

namespace {

// RFC 3492 §5 parameters.
constexpr std::uint64_t kBase = 36;
constexpr std::uint64_t kTMin = 1;
constexpr std::uint64_t kTMax = 26;
constexpr std::uint64_t kSkew = 38;
constexpr std::uint64_t kDamp = 700;
constexpr std::uint64_t kInitialBias = 72;
constexpr char32_t kInitialN = 0x80;
// Deltas beyond this cannot describe a real label; stopping here keeps the arithmetic exact.
constexpr std::uint64_t kMaxInt = 0x7FFFFFFF;

// Rescales the bias after each delta. Delta is divided by kDamp only the first time and by 2 after
// that. It then grows by delta / num_points, and the loop counts the divisions by 35 needed to
// bring it to 455 or below.
std::uint64_t adapt(std::uint64_t delta, std::uint64_t num_points, bool first_time) {
  // RFC 3492 §6.1.
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint64_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Clamps k - bias to the range 1 to 26. With the initial bias 72, k = 36 and k = 72 give 1, and k
// = 108 gives 26.
std::uint64_t threshold(std::uint64_t k, std::uint64_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

// Values 0 to 25 map to 'a' to 'z' and 26 to 35 map to '0' to '9'; decode_digit reverses this in
// either case.
char encode_digit(std::uint64_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

int decode_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view label) {
  // RFC 3492 §6.3.
  std::string output;
  for (char32_t c : label) {
    if (c < 0x80) output.push_back(static_cast<char>(c));
  }
  const std::uint64_t basic_count = output.size();
  std::uint64_t handled = basic_count;
  // The '-' is written only when basic code points exist, so a label with no ASCII has none.
  if (basic_count > 0) output.push_back('-');
  char32_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint64_t bias = kInitialBias;
  while (handled < label.size()) {
    // m becomes the smallest code point that is not yet handled and is at least n.
    char32_t m = 0x10FFFF + 1;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    // Skips the (m - n) code points below m at each of the handled + 1 insertion positions.
    delta += static_cast<std::uint64_t>(m - n) * (handled + 1);
    if (delta > kMaxInt) return std::nullopt;
    n = m;
    for (char32_t c : label) {
      if (c < n && ++delta > kMaxInt) return std::nullopt;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        const std::uint64_t t = threshold(k, bias);
        if (q < t) break;
        output.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      output.push_back(encode_digit(q));
      // first_time holds only for the first non-basic code point.
      bias = adapt(delta, handled + 1, handled == basic_count);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return output;
}

std::optional<std::u32string> punycode_decode(std::string_view encoded) {
  // RFC 3492 §6.2.
  std::u32string output;
  // rfind is used because the basic part can itself contain '-'. With no '-', all of the input is
  // digits.
  const std::size_t delimiter = encoded.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      const auto c = static_cast<unsigned char>(encoded[j]);
      if (c >= 0x80) return std::nullopt;
      output.push_back(c);
    }
    in = delimiter + 1;
  }
  std::uint64_t n = kInitialN;
  std::uint64_t i = 0;
  std::uint64_t bias = kInitialBias;
  while (in < encoded.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (in >= encoded.size()) return std::nullopt;
      const int digit = decode_digit(encoded[in++]);
      if (digit < 0) return std::nullopt;
      i += static_cast<std::uint64_t>(digit) * w;
      if (i > kMaxInt) return std::nullopt;
      const std::uint64_t t = threshold(k, bias);
      if (static_cast<std::uint64_t>(digit) < t) break;
      w *= kBase - t;
      if (w > kMaxInt) return std::nullopt;
    }
    const std::uint64_t length = output.size() + 1;
    bias = adapt(i - old_i, length, old_i == 0);
    // i carries both the code point step and the position. i / length is added to n, and i %
    // length is where the code point is inserted among the length slots.
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

}  // namespace quindo::url
