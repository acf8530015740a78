/*
 * Tests PermissionAuthority built from the embedded permission manifest and start-page capability.
 * It checks which callers, each described by window, local flag and origin, may run each command
 * before and after a server grant. It also checks that a deny outranks an allow, that bad
 * capabilities and manifests are refused, and that the ids of accepted capabilities keep their
 * order.
 */
#include "bridge/permissions.h"

#include <gtest/gtest.h>

#include "common/embedded.h"

namespace quindo {
namespace {

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value; the error text is printed if building fails.
PermissionAuthority shipped_authority() {
  std::string error;
  auto authority = PermissionAuthority::from_config(
      embedded::config_permissions_json, {embedded::config_start_page_capability_json}, &error);
  EXPECT_TRUE(authority) << error;
  return std::move(*authority);
}

// A grant for one origin in the main window that also covers local pages. It allows the seven
// service commands, but neither saving nor checking a server.
Capability server_grant(const std::string& id, const std::string& origin) {
  Capability cap;
  cap.identifier = id;
  cap.windows = {"main"};
  cap.local = true;
  cap.remote_patterns = {origin + "/*"};
  cap.permissions = {"allow-desktop-info",       "allow-desktop-language",
                     "allow-desktop-notify",     "allow-desktop-incoming-call",
                     "allow-desktop-call-ended", "allow-desktop-badge",
                     "allow-desktop-status"};
  return cap;
}

// The nine command names every table walks through.
const char* const kAll[] = {"desktop_info",       "desktop_save_server", "desktop_check_server",
                            "desktop_language",   "desktop_notify",      "desktop_incoming_call",
                            "desktop_call_ended", "desktop_badge",       "desktop_status"};

// Before any grant, the local start page may run only info, save server and check server, and the
// server origin may run nothing. After the grant, the server gets exactly its seven commands and
// the start page gets all nine, because the grant includes local pages. Another window, another
// origin and an unknown command get nothing.
TEST(PermissionAuthority, EffectiveAccessTable) {
  PermissionAuthority authority = shipped_authority();
  const Caller start_page{"main", true, "quindo://localhost"};
  const Caller server{"main", false, "https://app.host.example"};
  const Caller other_window{"second", false, "https://app.host.example"};
  const Caller editor{"main", false, "https://docs.host.example"};

  // Before any grant the start page has its three commands only.
  for (const char* c : kAll) {
    const bool start_page_command = std::string_view(c) == "desktop_info" ||
                                    std::string_view(c) == "desktop_save_server" ||
                                    std::string_view(c) == "desktop_check_server";
    EXPECT_EQ(authority.allows(start_page, c), start_page_command) << c;
    EXPECT_FALSE(authority.allows(server, c)) << c;
  }

  ASSERT_TRUE(
      authority.add_capability(server_grant("server-1", "https://app.host.example"), nullptr));
  for (const char* c : kAll) {
    const std::string_view command(c);
    const bool service = command != "desktop_save_server" && command != "desktop_check_server";
    EXPECT_EQ(authority.allows(server, c), service) << c;
    EXPECT_TRUE(authority.allows(start_page, c)) << c;  // the grant includes local pages
    EXPECT_FALSE(authority.allows(other_window, c)) << c;
    EXPECT_FALSE(authority.allows(editor, c)) << c;
  }
  EXPECT_FALSE(authority.allows(server, "desktop_unknown"));
}

// Each origin differs from the granted one only slightly (empty, "null", a trailing slash, a bad
// port, a longer host, http), and each is refused.
TEST(PermissionAuthority, CallersWithoutARealOriginGetNothing) {
  PermissionAuthority authority = shipped_authority();
  ASSERT_TRUE(authority.add_capability(server_grant("server-1", "https://a.example"), nullptr));
  for (const char* origin : {"", "null", "https://a.example/", "https://a.example:443x",
                             "https://a.example.evil", "http://a.example"}) {
    EXPECT_FALSE(authority.allows(Caller{"main", false, origin}, "desktop_info")) << origin;
  }
}

// A second capability holding deny-desktop-notify blocks notify while badge stays allowed. A
// duplicate id is refused with a message containing "exists", and so are an unknown permission and
// a wildcard host. None of the refusals changes the id list.
TEST(PermissionAuthority, DenyWinsAndBadCapabilitiesAreRefused) {
  PermissionAuthority authority = shipped_authority();
  const std::string origin = "https://a.example";
  ASSERT_TRUE(authority.add_capability(server_grant("server-1", origin), nullptr));
  Capability deny = server_grant("deny-notify", origin);
  deny.permissions = {"deny-desktop-notify"};
  ASSERT_TRUE(authority.add_capability(deny, nullptr));
  EXPECT_FALSE(authority.allows(Caller{"main", false, origin}, "desktop_notify"));
  EXPECT_TRUE(authority.allows(Caller{"main", false, origin}, "desktop_badge"));

  std::string error;
  EXPECT_FALSE(authority.add_capability(server_grant("server-1", "https://b.example"), &error));
  EXPECT_NE(error.find("exists"), std::string::npos);
  Capability unknown = server_grant("x", origin);
  unknown.permissions = {"allow-everything"};
  EXPECT_FALSE(authority.add_capability(unknown, &error));
  Capability wildcard = server_grant("y", origin);
  wildcard.remote_patterns = {"https://*.example/*"};
  EXPECT_FALSE(authority.add_capability(wildcard, &error));
  EXPECT_EQ(authority.capability_ids(),
            (std::vector<std::string>{"start-page", "server-1", "deny-notify"}));
}

// A manifest that is an array is refused, and so is one whose command "a" has no matching allow or
// deny entry. The shipped manifest knows all nine commands.
TEST(PermissionAuthority, ManifestHasAllowAndDenyForEachCommand) {
  std::string error;
  EXPECT_FALSE(PermissionAuthority::from_config("[]", {}, &error));
  EXPECT_FALSE(PermissionAuthority::from_config(
      R"({"commands":["a"],"permissions":[{"identifier":"allow-b","allow":["b"]}]})", {}, &error));
  PermissionAuthority authority = shipped_authority();
  for (const char* c : kAll) EXPECT_TRUE(authority.knows_command(c)) << c;
}

}  // namespace
}  // namespace quindo
