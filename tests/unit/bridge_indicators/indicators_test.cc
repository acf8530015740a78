/*
 * Checks the tray text helpers: the tooltip joins the name, the status and the unread text with a
 * middle dot, skipping empty parts, and the title is the count in decimal.
 */
#include "bridge/indicators.h"

#include <gtest/gtest.h>

namespace quindo {
namespace {

TEST(TooltipText, JoinsTheNonEmptyParts) {
  const struct {
    IndicatorState state;
    std::string unread_text, expected;
  } cases[] = {
      {{"", 0}, "0 message non lu", "Quindo"},
      {{"", 1}, "1 message non lu", "Quindo \u00B7 1 message non lu"},
      {{"", 1}, "1 unread message", "Quindo \u00B7 1 unread message"},
      {{"En r\u00E9union", 12},
       "12 unread messages",
       "Quindo \u00B7 En r\u00E9union \u00B7 12 unread messages"},
      {{"En r\u00E9union", 0}, "", "Quindo \u00B7 En r\u00E9union"},
  };
  // With a count of 0 the unread text is left out even when it is not empty, so the count, not the
  // text, decides.
  for (const auto& c : cases) EXPECT_EQ(tooltip_text(c.state, c.unread_text), c.expected);
}

TEST(TrayTitle, CountInDecimalOrNone) {
  EXPECT_EQ(tray_title(0), std::nullopt);
  EXPECT_EQ(tray_title(1), "1");
  EXPECT_EQ(tray_title(5), "5");
  EXPECT_EQ(tray_title(4294967295u), "4294967295");
}

}  // namespace
}  // namespace quindo
