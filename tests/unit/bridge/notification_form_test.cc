/*
 * Tests how notification_form shapes a notification for the desktop notification daemon: body
 * escaping, urgency, category and the default action. It also tests reads_body_markup, which reads
 * the daemon's capability list. SentNotifications remembers which notification ids were sent,
 * gives out a click token at most once per token, and drops the oldest id once it is full.
 */
#include "bridge/notification_form.h"

#include <gtest/gtest.h>

namespace quindo {
namespace {

// The body is escaped only when the daemon reads markup: <, > and & become entities. An entity
// already in the text is escaped again, quotes are left alone, and the summary is passed on as is.
TEST(NotificationForm, EscapesOnlyForMarkupReadingDaemons) {
  struct Case {
    const char* body;
    bool markup;
    const char* sent;
  };
  const Case cases[] = {
      {"<b>R&D</b>", true, "&lt;b&gt;R&amp;D&lt;/b&gt;"},
      {"<b>R&D</b>", false, "<b>R&D</b>"},
      {"&amp; déjà", true, "&amp;amp; déjà"},  // an entity in the text is text too
      {"Camille Martin", true, "Camille Martin"},
      {"a\"b'c", true, "a\"b'c"},  // quotes mean nothing outside attributes
      {"", true, ""},
  };
  for (const auto& c : cases) {
    const auto form =
        notification_form(NotificationKind::Ordinary, "<i>T&T</i>", c.body, c.markup, "Ouvrir");
    EXPECT_EQ(form.body, c.sent) << c.body << " markup=" << c.markup;
    EXPECT_EQ(form.summary, "<i>T&T</i>");  // summaries are never read as markup
  }
}

// An incoming call gets urgency 2 and category "call.incoming", while an ordinary notification
// gets neither. Both get one "default" action labelled with the text passed in.
TEST(NotificationForm, CallIsCriticalAndEveryNotificationOpensTheWindow) {
  const auto call =
      notification_form(NotificationKind::IncomingCall, "Appel", "Camille", false, "Ouvrir Quindo");
  EXPECT_EQ(call.urgency, std::optional<std::uint8_t>(2));
  EXPECT_EQ(call.category, std::optional<std::string>("call.incoming"));
  const auto ordinary =
      notification_form(NotificationKind::Ordinary, "Message", "Texte", false, "Ouvrir Quindo");
  EXPECT_EQ(ordinary.urgency, std::nullopt);
  EXPECT_EQ(ordinary.category, std::nullopt);
  const std::vector<std::pair<std::string, std::string>> open = {{"default", "Ouvrir Quindo"}};
  EXPECT_EQ(call.actions, open);
  EXPECT_EQ(ordinary.actions, open);
}

// Only "body-markup" in the list turns markup on; "body-hyperlinks" alone does not, and an empty
// list means no markup.
TEST(NotificationForm, BodyMarkupCapability) {
  EXPECT_TRUE(reads_body_markup({"body", "actions", "body-markup"}));
  EXPECT_FALSE(reads_body_markup({"body", "actions", "body-hyperlinks"}));
  EXPECT_FALSE(reads_body_markup({}));
}

// activate gives nullopt for an id that was never added, and an empty string for a known id
// without a token. A token is returned once and then replaced by empty. set_token on an unknown id
// is dropped, which is why adding 8 later yields "" and not "stranger".
TEST(SentNotifications, OnlyOurIdsAreClickedAndTokensAreUsedOnce) {
  SentNotifications sent;
  sent.add(7);
  EXPECT_EQ(sent.activate(8), std::nullopt);                    // not ours
  sent.set_token(8, "stranger");                                // ignored
  EXPECT_EQ(sent.activate(7), std::optional<std::string>(""));  // ours, no token came
  sent.set_token(7, "tok-1");
  EXPECT_EQ(sent.activate(7), std::optional<std::string>("tok-1"));
  EXPECT_EQ(sent.activate(7), std::optional<std::string>(""));  // a token is used once
  sent.forget(7);
  EXPECT_EQ(sent.activate(7), std::nullopt);
  sent.add(8);
  EXPECT_EQ(sent.activate(8), std::optional<std::string>(""));
}

// With capacity 3, adding a fourth id drops id 1, the oldest. Adding an id that is already held
// clears its token.
TEST(SentNotifications, ForgetsTheOldestBeyondItsCapacity) {
  SentNotifications sent(3);
  for (std::uint32_t id = 1; id <= 4; ++id) sent.add(id);
  EXPECT_FALSE(sent.contains(1));
  for (std::uint32_t id = 2; id <= 4; ++id) EXPECT_TRUE(sent.contains(id)) << id;
  sent.set_token(4, "t");
  sent.add(4);  // the daemon replaced it: the old token goes
  EXPECT_EQ(sent.activate(4), std::optional<std::string>(""));
}

}  // namespace
}  // namespace quindo
