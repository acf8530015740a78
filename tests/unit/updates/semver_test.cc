/*
 * Tests parse_semver and compare_versions. Parsing drops any number of leading lowercase "v"
 * characters and writes back the standard form. It refuses forms with missing or extra parts,
 * leading zeros in numbers or numeric pre-release identifiers, empty identifiers, stray spaces, an
 * uppercase "V" and non-ASCII text. Ordering follows semantic-version precedence, with build
 * metadata used last to separate versions that otherwise rank equal.
 */
#include "updates/semver.h"

#include <gtest/gtest.h>

namespace quindo::updates {
namespace {

TEST(SemVer, ParsesAndWritesTheStandardForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1.0.0", "1.0.0"},
      {"v1.1.0", "1.1.0"},
      {"vvv2.0.0-rc.1+build.7", "2.0.0-rc.1+build.7"},
      {"0.0.0", "0.0.0"},
      {"10.20.30-alpha-beta.0.x-y", "10.20.30-alpha-beta.0.x-y"},
      {"1.0.0+001", "1.0.0+001"},  // leading zeros are allowed in build metadata
      {"99999999999999999999999.0.0", "99999999999999999999999.0.0"},
  };
  for (const auto& c : cases) {
    const auto v = parse_semver(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(v->to_string(), c.out);
  }
}

TEST(SemVer, RefusesInvalidForms) {
  for (const char* in :
       {"",       "v",      "1",      "1.1",      "1.1.1.1",     "01.0.0",          "1.01.0",
        "1.0.01", "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-rc..1", "1.0.0-rc.1+b..2", "1.0.0-é",
        "V1.0.0", " 1.0.0", "1.0.0 ", "1.-1.0",   "a.b.c",       "1.0.0+build+2"}) {
    EXPECT_FALSE(parse_semver(in)) << '"' << in << '"';
  }
}

// The parse results are dereferenced unchecked, so callers pass only versions that parse.
int compare(const char* a, const char* b) {
  return compare_versions(*parse_semver(a), *parse_semver(b));
}

// The build-metadata part of the list fixes an order that precedence alone leaves equal: numbers
// rank numerically (2 below 10), a shorter list of identifiers ranks below a longer one that
// starts with it, and numbers rank below letters.
TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Each version ranks strictly below the next one.
  const char* ascending[] = {
      "0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.0.0+2",      "1.0.0+10",      "1.0.0+10.a",
      "1.0.0+a",    "1.0.1-beta.1", "1.0.1",         "1.2.0",
      "1.10.0",     "2.0.0",        "10.0.0",        "99999999999999999999.0.0",
  };
  constexpr std::size_t n = std::size(ascending);
  // Every ordered pair is compared, which covers both directions and self-comparison; for example,
  // i=0 and j=1 compare "0.9.9" with "1.0.0-alpha" and expect -1.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(compare(ascending[i], ascending[j]), expected)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

// The leading "v" is dropped before comparing, on either side.
TEST(SemVer, LeadingVAndEqualVersionsCompareEqual) {
  EXPECT_EQ(compare("v1.2.3", "1.2.3"), 0);
  EXPECT_EQ(compare("1.2.3-rc.1+b", "vv1.2.3-rc.1+b"), 0);
}

}  // namespace
}  // namespace quindo::updates
