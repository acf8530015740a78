/*
 * Checks the UTF-8 helpers: a prefix counts characters rather than bytes, and sanitising turns
 * each invalid byte into a replacement character, giving text that the validity check accepts.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace quindo {
namespace {

TEST(Utf8Prefix, CountsCharactersNotBytes) {
  const std::string accented = "\xC3\xA9\xC3\xA9\xC3\xA9";  // three é
  EXPECT_EQ(utf8_prefix(accented, 2), "\xC3\xA9\xC3\xA9");
  // Asking for more characters than exist returns the whole string.
  EXPECT_EQ(utf8_prefix(accented, 80), accented);
  EXPECT_EQ(utf8_prefix("abc", 0), "");
}

TEST(Utf8Prefix, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a lone surrogate, byte by byte
      {"\xC3", "\xEF\xBF\xBD"},                                  // truncated sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_sanitize(c.in), c.out);
    EXPECT_FALSE(is_valid_utf8(c.in));
    EXPECT_TRUE(is_valid_utf8(utf8_sanitize(c.in)));
  }
}

}  // namespace
}  // namespace quindo
