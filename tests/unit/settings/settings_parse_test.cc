/*
 * Tests parse_settings, which returns a Settings only when the whole text is exactly one JSON
 * object. A syntax fault, a wrong type or a repeated known key rejects the file as nullopt. The
 * known keys are server, autostart_initialized, close_notice_shown, lang and editor; other members
 * are skipped whatever their value, and missing keys keep the Settings defaults.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace quindo {
namespace {

// full() and kFull hold the same values, so "all five" and "any order" together show that each
// field is read by its key, not by its position.
Settings full() {
  return Settings{"https://a.example", true, true, "en", "https://office.example"};
}

const char* const kFull =
    R"({"server":"https://a.example","autostart_initialized":true,"close_notice_shown":true,)"
    R"("lang":"en","editor":"https://office.example"})";

struct Case {
  const char* name;
  std::string text;
  std::optional<Settings> expected;
};

TEST(ParseSettings, AcceptsObjectsAndRejectsTheWholeFileOnAnyFault) {
  const std::optional<Settings> rejected;
  const std::vector<Case> cases = {
      {"empty object", "{}", Settings{}},
      {"all five", kFull, full()},
      {"any order",
       R"({"editor":"https://office.example","lang":"en","close_notice_shown":true,)"
       R"("autostart_initialized":true,"server":"https://a.example"})",
       full()},
      {"some missing", R"({"lang":"fr"})", Settings{"", false, false, "fr", ""}},
      {"other keys skipped whatever their value",
       R"({"Server":"x","n":null,"o":{"lang":1,"a":[1,{"b":2}]},"x":[],"f":1.5e3,"t":true,)"
       R"("lang":"en","s":"s","i":-3,"u":18446744073709551615})",
       Settings{"", false, false, "en", ""}},
      {"other keys may repeat", R"({"x":1,"x":2,"lang":"en"})",
       Settings{"", false, false, "en", ""}},
      {"nested duplicates of our keys do not count", R"({"o":{"lang":"a","lang":"b"},"lang":"fr"})",
       Settings{"", false, false, "fr", ""}},
      {"string escapes", R"({"editor":"\u00e9\"\\\/\n\ud83d\ude00"})",
       Settings{"", false, false, "", "\xC3\xA9\"\\/\n\xF0\x9F\x98\x80"}},
      {"nul inside a text", R"({"lang":"a\u0000b"})",
       Settings{"", false, false, std::string("a\0b", 3), ""}},
      {"surrounding JSON white space", " \t\r\n{\"lang\":\"en\"} \t\r\n",
       Settings{"", false, false, "en", ""}},
      {"plain UTF-8 text", "{\"editor\":\"\xC3\xA9\"}", Settings{"", false, false, "", "\xC3\xA9"}},

      {"lang twice", R"({"lang":"en","lang":"en"})", rejected},
      {"server twice", R"({"server":"https://a.example","server":"https://b.example"})", rejected},
      {"boolean twice", R"({"close_notice_shown":false,"close_notice_shown":false})", rejected},
      {"lang null", R"({"server":"https://a.example","lang":null})", rejected},
      {"boolean as string", R"({"close_notice_shown":"true"})", rejected},
      {"boolean as number", R"({"autostart_initialized":1})", rejected},
      {"boolean null", R"({"autostart_initialized":null})", rejected},
      {"text as boolean", R"({"server":true})", rejected},
      {"text as number", R"({"editor":12})", rejected},
      {"text as object", R"({"editor":{}})", rejected},
      {"text as array", R"({"lang":["en"]})", rejected},
      {"boolean as array", R"({"close_notice_shown":[true]})", rejected},
      {"array", "[]", rejected},
      {"string", R"("x")", rejected},
      {"null", "null", rejected},
      {"number", "1", rejected},
      {"nothing", "", rejected},
      {"only white space", " \n", rejected},
      {"trailing garbage", R"({"lang":"en"}x)", rejected},
      {"second value", R"({} {})", rejected},
      {"trailing form feed (not JSON white space)", "{}\f", rejected},
      {"trailing vertical tab", "{}\v", rejected},
      {"trailing no-break space", "{}\xC2\xA0", rejected},
      {"trailing nul", std::string("{}\0", 3), rejected},
      {"nul then garbage", std::string("{\"lang\":\"en\"}\0x", 15), rejected},
      {"byte order mark", "\xEF\xBB\xBF{}", rejected},
      {"comment", "{} // note", rejected},
      {"trailing comma", R"({"lang":"en",})", rejected},
      {"single quotes", "{'lang':'en'}", rejected},
      {"unquoted key", "{lang:\"en\"}", rejected},
      {"unterminated", R"({"lang":"en")", rejected},
      {"raw control character in a text", "{\"lang\":\"a\tb\"}", rejected},
      {"lone surrogate escape", R"({"editor":"\ud800"})", rejected},
      {"invalid UTF-8 in a text", "{\"editor\":\"\xFF\"}", rejected},
      {"invalid UTF-8 in an unknown member", "{\"x\":\"\xC3\"}", rejected},
      {"invalid number", R"({"x":01})", rejected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_settings(c.text), c.expected) << c.name;
  }
}

TEST(ParseSettings, DeepNestingNeitherCrashesNorMatters) {
  // The nesting is far deeper than any real file; the parser has to return a result here rather
  // than crash.
  constexpr int kDepth = 200000;
  const std::string deep_array = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(parse_settings(deep_array), std::nullopt);  // not an object

  // Deep inside a member we do not know: skipped like any other value.
  const std::string inside = R"({"lang":"en","x":)" + deep_array + "}";
  // The deep array inside an unknown member is skipped, and lang is still read.
  EXPECT_EQ(parse_settings(inside), (Settings{"", false, false, "en", ""}));

  const std::string unbalanced = R"({"x":)" + std::string(kDepth, '[');
  // The text ends inside the open arrays, so the object is never closed and the file is rejected.
  EXPECT_EQ(parse_settings(unbalanced), std::nullopt);
}

}  // namespace
}  // namespace quindo
