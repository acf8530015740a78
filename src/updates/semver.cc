/*
 * Parses and orders Semantic Versioning text. parse_semver first takes build metadata after the
 * first '+', then pre-release after the first '-' of what remains. It then reads three
 * dot-separated numbers from the rest, and split_identifiers checks each identifier. Numbers stay
 * as digit strings, and compare_numbers orders them by length after stripping zeros, so values of
 * any size compare without overflow. compare_versions compares the numbers, then pre-release, then
 * build metadata, using compare_identifier_lists for both lists.
 */
#include "updates/semver.h"

#include <algorithm>

namespace quindo::updates {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// A numeric part: digits without a leading zero (a lone "0" is fine).
bool is_number(std::string_view s) {
  return all_digits(s) && (s.size() == 1 || s[0] != '0');
}

// An empty identifier, as in "a..b", a trailing dot or empty input, or any character outside
// [0-9A-Za-z-], gives nullopt.
std::optional<std::vector<std::string>> split_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return std::nullopt;
    // Pre-release numeric identifiers must not have leading zeros; build identifiers may.
    if (pre_release && all_digits(id) && !is_number(id)) return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Strips leading zeros but keeps one digit. A longer digit string is then the larger number:
// "0010" against "9" becomes "10" against "9", so the result is 1.
int compare_numbers(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Digit strings of equal length sort lexically in numeric order.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) return compare_numbers(a, b);
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers rank lower
  // Non-numeric identifiers compare by character code, so upper case sorts before lower case.
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// When one list is a prefix of the other, the shorter ranks lower: "alpha" < "alpha.1".
int compare_identifier_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out = major + "." + minor + "." + patch;
  for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
  for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  while (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  SemVer v;
  // '+' is split off first because build identifiers may contain '-'. "1.0.0+build-5" gives build
  // ["build-5"] and no pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    auto build = split_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = split_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::string* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view number = text.substr(0, dot);
    // Empty parts and leading zeros are refused: "01.2.3" fails.
    if (!is_number(number)) return std::nullopt;
    *parts[i] = std::string(number);
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

int compare_versions(const SemVer& a, const SemVer& b) {
  for (auto part : {&SemVer::major, &SemVer::minor, &SemVer::patch}) {
    if (const int c = compare_numbers(a.*part, b.*part); c != 0) return c;
  }
  // A version without pre-release ranks above the same version with one.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (const int c = compare_identifier_lists(a.pre_release, b.pre_release); c != 0) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifier_lists(a.build, b.build);
}

}  // namespace quindo::updates
