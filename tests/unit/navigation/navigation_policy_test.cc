/*
 * Checks the window's navigation policy. decide_navigation says whether the window may load an
 * address and, when not, which address, if any, goes to the outside opener; decide_new_window
 * answers the same for requests to open a window; external_target keeps only the four schemes
 * handed to the opener. decide_media_capture and capture_requester judge microphone and camera
 * requests by the origin of the top-level page. Addresses are parsed and normalised before being
 * compared with the trusted origin strings, so the case of scheme and host and a written default
 * port do not change the outcome.
 */
#include "navigation/navigation_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindo::navigation {
namespace {

// The trusted origins of the server https://app.host.example with no editor set.
const std::vector<std::string> kHosted = {"https://app.host.example", "https://docs.host.example"};
// The trusted origins of the server http://localhost:8090 with no editor set.
const std::vector<std::string> kLocal = {"http://localhost:8090", "http://localhost:8090",
                                         "http://127.0.0.1:8090"};

// Rows hold the trusted lists by pointer; the lists live at namespace scope, so they outlive every
// table.
constexpr auto kAllow = NavigationAnswer::Allow;
constexpr auto kRefuse = NavigationAnswer::Refuse;
// An empty optional: nothing goes to the outside opener.
const std::optional<std::string> kNothing;

// One row: the address, the trusted list to judge it with, the expected answer and the address
// expected for the opener, if any.
struct NavigationCase {
  std::string address;
  const std::vector<std::string>* trusted;
  NavigationAnswer answer;
  std::optional<std::string> opened;
};

TEST(DecideNavigation, SchemesOriginsAndWhatOpensOutside) {
  // Allowed addresses never open outside; refused http, https, mailto and tel addresses go to the
  // opener, and any other refused scheme, blob: included, is dropped. The opener gets the
  // serialised form, as the lowercased host and the space turned into %20 show, and a host that
  // merely starts with a trusted host is not trusted.
  const NavigationCase cases[] = {
      // The user's space stays in the window.
      {"https://app.host.example/connexion", &kHosted, kAllow, kNothing},
      {"https://docs.host.example/doc/1", &kHosted, kAllow, kNothing},
      {"HTTPS://APP.Host.Example:443/connexion", &kHosted, kAllow, kNothing},
      // Other hosts, schemes and ports leave for the browser; the window keeps its page.
      {"https://host.example/aide", &kHosted, kRefuse, "https://host.example/aide"},
      {"http://app.host.example/", &kHosted, kRefuse, "http://app.host.example/"},
      {"https://app.host.example:8443/", &kHosted, kRefuse, "https://app.host.example:8443/"},
      {"https://shop.host.example/", &kHosted, kRefuse, "https://shop.host.example/"},
      {"https://app.host.example.evil.example/", &kHosted, kRefuse,
       "https://app.host.example.evil.example/"},
      {"https://outside.example/files/report.pdf", &kHosted, kRefuse,
       "https://outside.example/files/report.pdf"},
      // The whole address, serialised, goes to the opener.
      {"https://Host.Example/a b?q=1#top", &kHosted, kRefuse, "https://host.example/a%20b?q=1#top"},
      {"mailto:someone@host.example?subject=Bonjour", &kHosted, kRefuse,
       "mailto:someone@host.example?subject=Bonjour"},
      {"tel:+33123456789", &kHosted, kRefuse, "tel:+33123456789"},
      // The start page and about: pages load.
      {"quindo://localhost/index.html", &kHosted, kAllow, kNothing},
      {"quindo://localhost/index.html?reglages=1", &kHosted, kAllow, kNothing},
      {"about:blank", &kHosted, kAllow, kNothing},
      {"about:srcdoc", &kHosted, kAllow, kNothing},
      // blob: follows the origin of the address it wraps and never opens outside.
      {"blob:https://app.host.example/5f0c8a2e-6b1d-4c1e-9a57-3f2d1b0e4c6a", &kHosted, kAllow,
       kNothing},
      {"blob:https://docs.host.example/5f0c8a2e", &kHosted, kAllow, kNothing},
      {"blob:https://evil.example/5f0c8a2e", &kHosted, kRefuse, kNothing},
      {"blob:http://app.host.example/5f0c8a2e", &kHosted, kRefuse, kNothing},
      // Everything else is refused and nothing opens.
      {"data:text/html,<p>bonjour</p>", &kHosted, kRefuse, kNothing},
      {"file:///etc/passwd", &kHosted, kRefuse, kNothing},
      {"ftp://host.example/file.txt", &kHosted, kRefuse, kNothing},
      {"javascript:alert(1)", &kHosted, kRefuse, kNothing},
      {"ipc://localhost/desktop_info", &kHosted, kRefuse, kNothing},
      {"zoommtg://join?confno=1", &kHosted, kRefuse, kNothing},
      {"ws://app.host.example/", &kHosted, kRefuse, kNothing},
      // Addresses that do not parse.
      {"", &kHosted, kRefuse, kNothing},
      {"connexion", &kHosted, kRefuse, kNothing},
      {"https://exa mple.com/", &kHosted, kRefuse, kNothing},
      {"http://[::1/", &kHosted, kRefuse, kNothing},
      // A server on this computer: both loopback names on its port, nothing else.
      {"http://localhost:8090/connexion", &kLocal, kAllow, kNothing},
      {"http://127.0.0.1:8090/", &kLocal, kAllow, kNothing},
      {"http://localhost:3000/", &kLocal, kRefuse, "http://localhost:3000/"},
      {"https://localhost:8090/", &kLocal, kRefuse, "https://localhost:8090/"},
      {"http://[::1]:8090/", &kLocal, kRefuse, "http://[::1]:8090/"},
      {"https://app.host.example/connexion", &kLocal, kRefuse,
       "https://app.host.example/connexion"},
  };
  // Answer and opener target are checked separately, so a row can fail on just one of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const NavigationDecision decision = decide_navigation(c.address, *c.trusted);
    EXPECT_EQ(decision.answer, c.answer);
    EXPECT_EQ(decision.open_externally, c.opened);
  }
}

TEST(DecideNavigation, OpaqueOriginsAreNeverTrusted) {
  // "null" is how an opaque origin serialises; no list entry may match it.
  const std::vector<std::string> trusted = {"null"};
  // A blob wrapping null and a blob wrapping data: both give an opaque origin, so even a list
  // holding the literal null refuses them.
  EXPECT_EQ(decide_navigation("blob:null/5f0c8a2e", trusted).answer, kRefuse);
  EXPECT_EQ(decide_navigation("blob:data:text/plain,x", trusted).answer, kRefuse);
  EXPECT_EQ(decide_new_window("blob:null/5f0c8a2e", trusted).answer, NewWindowAnswer::Deny);
}

// With nothing trusted, only the shell's own quindo page still loads.
TEST(DecideNavigation, EmptyTrustedListKeepsOnlyTheShellPages) {
  const std::vector<std::string> none;
  EXPECT_EQ(decide_navigation("quindo://localhost/index.html", none).answer, kAllow);
  EXPECT_EQ(decide_navigation("https://app.host.example/", none).answer, kRefuse);
}

// Same shape as NavigationCase, with the new-window answer.
struct NewWindowCase {
  std::string address;
  const std::vector<std::string>* trusted;
  NewWindowAnswer answer;
  std::optional<std::string> opened;
};

TEST(DecideNewWindow, OnlyTrustedWebAddressesOpenAWindow) {
  constexpr auto kOpen = NewWindowAnswer::Allow;
  constexpr auto kDeny = NewWindowAnswer::Deny;
  // A window opens only for a trusted http or https address; untrusted http, https, mailto and tel
  // go to the opener instead, while shell pages, about:, blob:, other schemes and unparsable
  // addresses are denied with nothing opened.
  const NewWindowCase cases[] = {
      {"https://docs.host.example/doc/1", &kHosted, kOpen, kNothing},
      {"https://app.host.example/appel?id=3", &kHosted, kOpen, kNothing},
      {"https://host.example/", &kHosted, kDeny, "https://host.example/"},
      {"http://docs.host.example/doc/1", &kHosted, kDeny, "http://docs.host.example/doc/1"},
      {"mailto:someone@host.example", &kHosted, kDeny, "mailto:someone@host.example"},
      {"tel:+33123456789", &kHosted, kDeny, "tel:+33123456789"},
      // No window of our own for the shell's pages, about: or blob:, and nothing opens.
      {"about:blank", &kHosted, kDeny, kNothing},
      {"blob:https://app.host.example/5f0c8a2e", &kHosted, kDeny, kNothing},
      {"quindo://localhost/index.html", &kHosted, kDeny, kNothing},
      {"data:text/html,x", &kHosted, kDeny, kNothing},
      {"file:///etc/passwd", &kHosted, kDeny, kNothing},
      {"javascript:alert(1)", &kHosted, kDeny, kNothing},
      {"", &kHosted, kDeny, kNothing},
      {"https://exa mple.com/", &kHosted, kDeny, kNothing},
      {"http://127.0.0.1:8090/doc", &kLocal, kOpen, kNothing},
      {"http://localhost:3000/", &kLocal, kDeny, "http://localhost:3000/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const NewWindowDecision decision = decide_new_window(c.address, *c.trusted);
    EXPECT_EQ(decision.answer, c.answer);
    EXPECT_EQ(decision.open_externally, c.opened);
  }
}

// Accepted schemes come back serialised, which adds the root slash to a bare host and lowercases
// TEL; sms, file, ftp, javascript, blob and quindo yield nothing.
TEST(ExternalTarget, OnlyFourSchemesAreHandedOver) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://host.example/a", "https://host.example/a"},
      {"http://host.example", "http://host.example/"},
      {"mailto:a@b.example", "mailto:a@b.example"},
      {"tel:0123", "tel:0123"},
      {"TEL:0123", "tel:0123"},
      {"sms:0123", std::nullopt},
      {"file:///tmp/x", std::nullopt},
      {"ftp://host.example/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"blob:https://host.example/x", std::nullopt},
      {"quindo://localhost/index.html", std::nullopt},
  };
  for (const auto& [address, target] : cases) {
    SCOPED_TRACE(address);
    // external_target takes an already parsed url, so a row whose address fails to parse stops
    // here.
    const std::optional<url::Url> parsed = url::parse(address);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(external_target(*parsed), target);
  }
}

// top_level is the address of the page shown, absent when unknown; server_origin is the only
// origin that may be given the microphone.
struct MediaCase {
  MediaRequest request;
  std::optional<std::string_view> top_level;
  std::string_view server_origin;
  MediaAnswer answer;
};

TEST(DecideMediaCapture, MicrophoneOnlyForTheServerCameraNever) {
  // Designated initializers leave unnamed flags false, so kNone requests nothing.
  constexpr MediaRequest kMic{.microphone = true};
  constexpr MediaRequest kCamera{.camera = true};
  constexpr MediaRequest kBoth{.microphone = true, .camera = true};
  constexpr MediaRequest kOther{.other = true};
  constexpr MediaRequest kMicAndOther{.microphone = true, .other = true};
  constexpr MediaRequest kNone{};
  constexpr std::string_view kServer = "https://app.host.example";
  constexpr std::string_view kServerPage = "https://app.host.example/appels";
  // The microphone alone is granted only when the page's origin equals the server origin exactly;
  // any camera request is denied; a request with another device asks the user unless its
  // microphone part already fails on origin; a null or empty server origin never matches.
  const MediaCase cases[] = {
      {kMic, kServerPage, kServer, MediaAnswer::Grant},
      {kMic, "https://APP.host.example:443/", kServer, MediaAnswer::Grant},
      {kMic, "https://docs.host.example/doc/1", kServer, MediaAnswer::Deny},
      {kMic, "http://app.host.example/", kServer, MediaAnswer::Deny},
      {kMic, "https://app.host.example:8443/", kServer, MediaAnswer::Deny},
      {kMic, "blob:https://app.host.example/5f0c8a2e", kServer, MediaAnswer::Deny},
      {kMic, "quindo://localhost/index.html", kServer, MediaAnswer::Deny},
      {kMic, "about:blank", kServer, MediaAnswer::Deny},
      {kMic, "not an address", kServer, MediaAnswer::Deny},
      {kMic, std::nullopt, kServer, MediaAnswer::Deny},
      {kMic, kServerPage, "null", MediaAnswer::Deny},
      {kMic, kServerPage, "", MediaAnswer::Deny},
      {kCamera, kServerPage, kServer, MediaAnswer::Deny},
      {kBoth, kServerPage, kServer, MediaAnswer::Deny},
      {kOther, kServerPage, kServer, MediaAnswer::Ask},
      {kOther, std::nullopt, kServer, MediaAnswer::Ask},
      {kMicAndOther, kServerPage, kServer, MediaAnswer::Ask},
      {kMicAndOther, "https://docs.host.example/", kServer, MediaAnswer::Deny},
      {kNone, kServerPage, kServer, MediaAnswer::Ask},
      // A local server: only its own origin, not the other loopback name.
      {kMic, "http://localhost:8090/appels", "http://localhost:8090", MediaAnswer::Grant},
      {kMic, "http://127.0.0.1:8090/appels", "http://localhost:8090", MediaAnswer::Deny},
  };
  for (const auto& c : cases) {
    // to_string on a bool prints 0 or 1; <unknown> stands for an absent page address.
    SCOPED_TRACE(std::string(c.top_level.value_or("<unknown>")) + " mic=" +
                 std::to_string(c.request.microphone) + " cam=" + std::to_string(c.request.camera) +
                 " other=" + std::to_string(c.request.other));
    EXPECT_EQ(decide_media_capture(c.request, c.top_level, c.server_origin), c.answer);
  }
}

// Names the origin shown when asking the user: scheme, host and any non-default port, with blob:
// unwrapped to its inner origin and a punycode host kept as written.
TEST(CaptureRequester, TheOriginOfThePageShownIsNamed) {
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::string>>> cases =
      {
          {"https://app.host.example/connexion?x=1#y", "https://app.host.example"},
          {"https://app.host.example:8443/", "https://app.host.example:8443"},
          {"http://localhost:8090/t/d/connexion", "http://localhost:8090"},
          {"https://xn--caf-dma.example/", "https://xn--caf-dma.example"},
          {"blob:https://app.host.example/1b2c", "https://app.host.example"},
          // Nothing to name: the user is not asked.
          {"data:text/html,<p>x</p>", std::nullopt},
          {"about:blank", std::nullopt},
          {"not an address", std::nullopt},
          {std::nullopt, std::nullopt},
      };
  for (const auto& [address, expected] : cases) {
    // An absent address, or one with no origin such as data:, about: or unparsable text, gives no
    // name, so the user is not asked.
    EXPECT_EQ(capture_requester(address), expected) << address.value_or("(none)");
  }
}

}  // namespace
}  // namespace quindo::navigation
