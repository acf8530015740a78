// URL parser behaviour the conformance data covers thinly: origins, IDNA labels that libidn2
// alone refuses, number overflow, and a robustness sweep over pseudo-random inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "url/url.h"

namespace quindo::url {
namespace {

// The table shows that default ports (80 for http, 443 for https and wss, 21 for ftp) are dropped
// from the origin. A blob URL takes the origin of its inner URL only when that URL is http or
// https; every other case here serialises as "null".
TEST(UrlOrigin, SerialisesTupleAndOpaqueOrigins) {
  const struct {
    const char* input;
    const char* origin;
  } cases[] = {
      {"https://Example.COM:443/a?b#c", "https://example.com"},
      {"http://example.com:80/", "http://example.com"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"wss://h:443/", "wss://h"},
      {"ftp://h:21/", "ftp://h"},
      {"blob:https://a.example/uuid", "https://a.example"},
      {"blob:http://a.example:81/uuid", "http://a.example:81"},
      {"blob:data:text/plain,x", "null"},
      {"blob:ftp://a.example/uuid", "null"},
      {"blob:blob:https://a.example/uuid", "null"},
      {"blob:not a url", "null"},
      {"file:///etc/hosts", "null"},
      {"data:text/plain,hello", "null"},
      {"sc://host/path", "null"},
  };
  for (const auto& c : cases) {
    const std::optional<Url> url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(origin_of(*url).serialize(), c.origin) << c.input;
  }
}

// Labels libidn2 refuses only for rules the URL Standard turns off (hyphen placement, DNS
// lengths, ASCII punctuation). Expected values are those of a full UTS #46 implementation.
TEST(UrlIdna, LabelsMappedInPieces) {
  // Seventy letters exceed the 63-byte DNS label limit, which these cases expect not to be
  // enforced.
  const std::string long_a(70, 'a');
  const struct {
    std::string input;
    std::optional<std::string> output;
  } cases[] = {
      {"-\u00DF", "xn----qfa"},
      {"\u00DF--", "xn-----fia"},
      {"ab--\u00DF", "xn--ab---yna"},
      {"Ab-\u00DC-", "xn--ab---2ra"},
      {"-\u00DF.com", "xn----qfa.com"},
      {"a-\u00DF.b-", "xn--a--hia.b-"},
      {"\u00DF_x", "xn--_x-fia"},
      {"x_\u00DF", "xn--x_-hia"},
      {"\u00DF=x", "xn--=x-fia"},
      {"\u00D6_\u00C4", "xn--_-0fa6c"},
      {long_a + "\u00DF", "xn--" + long_a + "-ztf"},
      {long_a + "\u00C9a", "xn--" + long_a + "a-9hg"},
      // Still refused: A-label look-alikes, bad A-labels, right-to-left labels that break the
      // Bidi rule, joiners without context, disallowed code points.
      {"xn--\u00DF", std::nullopt},
      {"xn--a.\u00DF", std::nullopt},
      {"xn--zca-.\u00DF", std::nullopt},
      {"\u00DF-xn--", "xn---xn---kqa"},
      {"\u064A_a", std::nullopt},
      {"\u064A-", std::nullopt},
      {"a\u200C-b", std::nullopt},
      {"\uFFFD-x", std::nullopt},
      {std::string("\u00DF\0x", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> ascii = domain_to_ascii(c.input);
    if (c.output) {
      EXPECT_EQ(ascii, c.output) << c.input;
    } else {
      // gtest streams this message only when the assertion fails, that is when ascii holds a
      // value, so the dereference is reached only then.
      EXPECT_FALSE(ascii) << c.input << " gave " << *ascii;
    }
  }
}

TEST(UrlParse, RefusesNumbersThatOverflow) {
  const char* const refused[] = {
      "http://h:65536/",
      "http://h:99999999999999999999999999999999/",
      "http://4294967296/",
      "http://0x100000000/",
      "http://999999999999999999999999999999999999/",
      "http://1.2.3.99999999999999999999999999/",
      "http://0777777777777777777777777777777/",
      "http://256.1.1.1/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[::1.2.3.256]/",
      "http://[ffff0::]/",
  };
  // Port limit 65535, IPv4 total limit 4294967295, and each IPv4 part before the last at most 255.
  for (const char* input : refused) EXPECT_FALSE(parse(input)) << input;

  EXPECT_EQ(parse("http://h:65535/")->port, 65535);
  // 0xffffffff and octal 037777777777 are both 4294967295, the largest address.
  EXPECT_EQ(parse("http://0xffffffff/")->host_text(), "255.255.255.255");
  EXPECT_EQ(parse("http://037777777777/")->host_text(), "255.255.255.255");
  // With two parts, the first is the top byte (0x7f = 127) and the last fills the remaining three
  // bytes, giving 127.0.0.1.
  EXPECT_EQ(parse("http://0x7f.1/")->host_text(), "127.0.0.1");
  EXPECT_EQ(parse("http://[0:0:0:0:0:ffff:1.2.3.4]/")->host_text(), "[::ffff:102:304]");
}

TEST(UrlParse, HostParserAlone) {
  EXPECT_EQ(parse_host("EXAMPLE.com")->text, "example.com");
  EXPECT_EQ(parse_host("[0:0::1]")->text, "[::1]");
  EXPECT_EQ(parse_host("[0:0::1]")->kind, HostKind::IPv6);
  EXPECT_EQ(parse_host("0x7f.1")->kind, HostKind::IPv4);
  // As these expectations show, with true as the second argument a space is refused, existing
  // percent escapes are kept, and raw non-ASCII bytes are percent-encoded.
  EXPECT_EQ(parse_host("a b", true), std::nullopt);
  EXPECT_EQ(parse_host("%C3%A9", true)->text, "%C3%A9");
  EXPECT_EQ(parse_host("\xC3\xA9", true)->text, "%C3%A9");
  // Empty input and a host that decodes to a NUL byte are both refused.
  EXPECT_FALSE(parse_host(""));
  EXPECT_FALSE(parse_host("a%00b"));
}

// Invalid UTF-8 is read as U+FFFD, one per maximal bad sequence, as the UTF-8 decoder does.
TEST(UrlParse, InvalidUtf8BecomesReplacementCharacter) {
  // U+FFFD is EF BF BD in UTF-8, so each replacement appears as %EF%BF%BD.
  EXPECT_EQ(parse("sc:\xFF")->serialize(), "sc:%EF%BF%BD");
  // E2 82 is the valid start of a three-byte sequence cut short, so the two bytes together make
  // one replacement.
  EXPECT_EQ(parse("sc:\xE2\x82")->serialize(), "sc:%EF%BF%BD");
  EXPECT_EQ(parse("sc:\xE2\x82z")->serialize(), "sc:%EF%BF%BDz");
  // A0 is not a valid second byte after ED, so each of the three bytes becomes its own
  // replacement; C0 can never start a sequence, so C0 AF below gives two.
  EXPECT_EQ(parse("sc:\xED\xA0\x80")->serialize(), "sc:%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(parse("https://x/\xC0\xAF")->pathname(), "/%EF%BF%BD%EF%BF%BD");
  // In a host, invalid UTF-8 is refused, whether raw or percent-encoded.
  EXPECT_FALSE(parse("https://\xFF/"));
  EXPECT_FALSE(parse("https://%FF/"));
}

// A small deterministic generator (xorshift64*), so failures reproduce.
class Random {
 public:
  // The seed must be non-zero: from a zero state every shift and xor keeps it zero, so the
  // generator would return 0 forever.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  // n must be positive, since the modulo divides by n.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// With probability 3/4 the input starts with one of the six scheme tokens. Then come 0 to 11
// pieces, each a random byte with probability 1/3 or otherwise a token from the whole table.
std::string random_input(Random& random) {
  static const std::string_view kTokens[] = {
      "http:",
      "https:",
      "file:",
      "sc:",
      "blob:",
      "ws:",
      "//",
      "/",
      "\\",
      "[",
      "]",
      ":",
      "@",
      "%",
      "%2e",
      "%2E",
      "%41",
      "%zz",
      "%00",
      ".",
      "..",
      "?",
      "#",
      "0x",
      "0",
      "1",
      "255",
      "4294967295",
      "65536",
      "::",
      "::ffff:",
      "1.2.3.4",
      " ",
      "\t",
      "\n",
      std::string_view("\0", 1),
      "C|",
      "c:",
      "localhost",
      "xn--",
      "xn--zca",
      "\xC3\x9F",
      "\xE2\x80\x8D",
      "\xEF\xBF\xBD",
      "\xFF",
      "\xC0",
      "\xE2\x82",
      "\xF4\x90\x80\x80",
      "a",
      "B",
      "-",
      "=",
      "'",
      "^",
      "|",
      "\x7F",
  };
  std::string out;
  // The order of the calls to random fixes every input for a given seed; reordering them changes
  // every generated case.
  const std::size_t pieces = random.below(12);
  if (random.below(4) != 0) out += kTokens[random.below(6)];
  for (std::size_t i = 0; i < pieces; ++i) {
    if (random.below(3) == 0) {
      out.push_back(static_cast<char>(random.below(256)));
    } else {
      out += kTokens[random.below(std::size(kTokens))];
    }
  }
  return out;
}

// With a fixed seed and 300000 inputs, every input that parses must serialise to an href that
// parses again, serialises to the same text and keeps the same origin. ASSERT stops at the first
// input that breaks any of these and prints that input.
TEST(UrlRobustness, ReparsingTheSerialisationIsStable) {
  Random random(0x5eed1234abcdULL);
  int parsed = 0;
  constexpr int kInputs = 300000;
  for (int i = 0; i < kInputs; ++i) {
    const std::string input = random_input(random);
    const std::optional<Url> url = parse(input);
    if (!url) continue;
    ++parsed;
    const std::string href = url->serialize();
    const std::optional<Url> again = parse(href);
    ASSERT_TRUE(again) << "input " << testing::PrintToString(input) << " gave " << href
                       << ", which does not parse";
    ASSERT_EQ(again->serialize(), href) << "input " << testing::PrintToString(input);
    ASSERT_EQ(origin_of(*again).serialize(), origin_of(*url).serialize())
        << "input " << testing::PrintToString(input);
  }
  std::cout << "[ robustness ] " << parsed << " of " << kInputs << " random inputs parsed\n";
}

}  // namespace
}  // namespace quindo::url
