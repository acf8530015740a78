/*
 * Checks RFC 3339 date-time text with a single forward cursor `pos`. Each helper advances it only
 * on success, and the validator returns false at the first piece that does not match. The date is
 * checked against the Gregorian calendar, then the time, an optional fraction and the zone, which
 * must end the text.
 */
#include "updates/rfc3339.h"

namespace quindo::updates {
namespace {

// Reads exactly `count` digits at `pos` into `value`.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t count, int& value) {
  // Testing the length first keeps every index in range; `pos` moves only when all `count`
  // characters are digits.
  if (pos + count > s.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year and 2100 is not, so 2100-02-29 is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(s, pos, 4, year) || !expect(s, pos, '-') || !read_digits(s, pos, 2, month) ||
      !expect(s, pos, '-') || !read_digits(s, pos, 2, day)) {
    return false;
  }
  // The month range is tested first, so days_in_month indexes kDays only with 0 to 11.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return false;
  ++pos;
  if (!read_digits(s, pos, 2, hour) || !expect(s, pos, ':') || !read_digits(s, pos, 2, minute) ||
      !expect(s, pos, ':') || !read_digits(s, pos, 2, second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 60) return false;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A dot needs at least one digit after it, so "10:00:00.Z" fails here.
    if (pos == start) return false;
  }
  // "Z" must be the last character; anything after it fails.
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) return pos + 1 == s.size();
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  ++pos;
  int offset_hour = 0, offset_minute = 0;
  if (!read_digits(s, pos, 2, offset_hour) || !expect(s, pos, ':') ||
      !read_digits(s, pos, 2, offset_minute)) {
    return false;
  }
  // The offset must be exactly HH:MM and end the text, so "+24:00" and "+02:00x" fail.
  return offset_hour <= 23 && offset_minute <= 59 && pos == s.size();
}

}  // namespace quindo::updates
