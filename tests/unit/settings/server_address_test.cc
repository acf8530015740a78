#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "settings/server_address.h"

namespace quindo {
namespace {

struct Case {
  std::string input;
  std::string expected;  // normalised text when accepted, else the error sentence
};

// address is dereferenced only when ok() holds; on a refusal, error holds the sentence that is
// compared against the k-constants.
std::string outcome(std::string_view input) {
  const AddressCheck check = check_server_address(input);
  return check.ok() ? address_text(*check.address) : check.error;
}

TEST(CheckServerAddress, AcceptsSecureAddressesAndLocalHttp) {
  // Trace of the first row: "Host.Example/" has no scheme, so it gets https, the host is
  // lowercased and the trailing slash dropped. Default ports (443 for https, 80 for http)
  // disappear while others stay, and trailing slashes go while inner ones are kept.
  const std::vector<Case> cases = {
      {"Host.Example/", "https://host.example"},
      {"https://host.example:443/", "https://host.example"},
      {"https://host.example:8443/quindo/", "https://host.example:8443/quindo"},
      {"HTTPS://HOST.EXAMPLE", "https://host.example"},
      {"https://host.example///", "https://host.example"},
      {"https://host.example/a//b//", "https://host.example/a//b"},
      {"  https://host.example/ \t\n", "https://host.example"},
      {"http://localhost:8090", "http://localhost:8090"},
      {"http://localhost:80/", "http://localhost"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]:8090", "http://[::1]:8090"},
      {"http://[0:0::1]", "http://[::1]"},
      {"http://dev.localhost", "http://dev.localhost"},
      {"http://DEV.LocalHost", "http://dev.localhost"},
      {"localhost:8090", "https://localhost:8090"},
      {"https://host.example/a://b", "https://host.example/a://b"},
      {"https://@host.example", "https://host.example"},                 // empty user name
      {"https://:secret@host.example", "https://:secret@host.example"},  // password not examined
      {"https://b\xC3\xBC"
       "cher.example",
       "https://xn--bcher-kva.example"},
      {"https://192.0.2.10", "https://192.0.2.10"},
      {"https://[2001:db8::1]", "https://[2001:db8::1]"},
      {"https://0x7f.1", "https://127.0.0.1"},
      {"https://", "https://https"},  // slashes go first; "https:" is then a host and a port
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(CheckServerAddress, RefusesWithTheMatchingSentence) {
  const std::string empty(kAddressEmpty), invalid(kAddressInvalid), https(kAddressNeedsHttps);
  // A user name is refused here, even though an empty one and a lone password pass in the
  // accepting table. An empty query or fragment still counts as a query or fragment.
  const std::vector<Case> cases = {
      {"", empty},
      {"     ", empty},
      {"///", empty},
      {"http://host.example", https},
      {"http://0.0.0.0", https},
      {"http://127.0.0.2", https},
      {"http://localhost.example", https},
      {"http://[::2]", https},
      {"ftp://host.example", invalid},
      {"mailto:someone", invalid},
      {"file:///etc/passwd", invalid},
      {"javascript://alert(1)", invalid},
      {"https://user@host.example", invalid},
      {"https://user:pw@host.example", invalid},
      {"https://host.example/?a=1", invalid},
      {"https://host.example/?", invalid},
      {"https://host.example/#top", invalid},
      {"https://host.example#", invalid},
      {"https://host.example:99999", invalid},
      {"https://ho st.example", invalid},
      {"https://[::1", invalid},
      {"://host.example", invalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.input), c.expected) << c.input;
  }
}

TEST(CheckServerAddress, TrimsEveryUnicodeWhiteSpaceCharacter) {
  const std::vector<std::string> spaces = {
      "\t",           "\n",           "\v",
      "\f",           "\r",           " ",
      "\xC2\x85",      // U+0085
      "\xC2\xA0",      // U+00A0
      "\xE1\x9A\x80",  // U+1680
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89",
      "\xE2\x80\x8A",  // U+2000..U+200A
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F",
      "\xE3\x80\x80",  // U+3000
  };
  // The count guards the table itself: a dropped or merged entry would lower it and quietly test
  // fewer characters.
  ASSERT_EQ(spaces.size(), 25u);
  for (const std::string& space : spaces) {
    // Each space appears twice in front and once after a trailing slash, so trimming must repeat
    // and must run before the slash is removed.
    EXPECT_EQ(outcome(space + space + "host.example/" + space), "https://host.example") << space;
    EXPECT_EQ(outcome(space), kAddressEmpty) << space;
  }
  // The byte-order mark is not white space: it stays, and leaves no usable host.
  EXPECT_EQ(outcome("\xEF\xBB\xBF"), kAddressInvalid);
  // Slashes are removed after the spaces only: a space before the last slash stays inside.
  EXPECT_EQ(outcome("host.example/ a/ "), "https://host.example/%20a");
  // U+3000 and U+00A0 are trimmed, which leaves "/"; removing the slash leaves nothing, so the
  // empty sentence wins.
  EXPECT_EQ(outcome("\xE3\x80\x80/\xC2\xA0"), kAddressEmpty);
}

// The comparison is on exact bytes: no lowercasing, no trailing dot allowed, and any name ending
// in ".localhost" passes, down to ".localhost" itself.
TEST(IsLocalHost, ExactBytes) {
  for (const char* host :
       {"localhost", "127.0.0.1", "::1", "[::1]", "dev.localhost", ".localhost"}) {
    EXPECT_TRUE(is_local_host(host)) << host;
  }
  for (const char* host : {"LOCALHOST", "localhost.", "127.0.0.2", "0.0.0.0", "[::2]",
                           "notlocalhost", "localhost.example", ""}) {
    EXPECT_FALSE(is_local_host(host)) << host;
  }
}

// A stored text that fails the check falls back to config::kDefaultServer. default_server_is_valid
// confirms that this fallback is itself an accepted address.
TEST(CurrentServerAddress, FallsBackToTheDefault) {
  const std::string default_text(config::kDefaultServer);
  EXPECT_EQ(address_text(current_server_address("")), default_text);
  EXPECT_EQ(address_text(current_server_address("http://host.example")), default_text);
  EXPECT_EQ(address_text(current_server_address("  Host.Example/ ")), "https://host.example");
  EXPECT_TRUE(default_server_is_valid());
}

// An origin drops the path and any user info, and keeps the port only when it differs from the
// scheme's default, as with 80 for http on [::1].
TEST(OriginText, SchemeHostAndNonDefaultPort) {
  const std::vector<Case> cases = {
      {"https://host.example/a/b", "https://host.example"},
      {"https://host.example:8443/quindo", "https://host.example:8443"},
      {"http://localhost:8090", "http://localhost:8090"},
      {"http://[::1]:80", "http://[::1]"},
      {"https://:pw@host.example", "https://host.example"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_text(*check_server_address(c.input).address), c.expected) << c.input;
  }
}

TEST(TrustedOrigins, ServerFirstThenEditor) {
  struct TrustCase {
    std::string server, editor;
    std::vector<std::string> expected;
  };
  const std::string default_origin(config::kDefaultServer);
  const std::vector<TrustCase> cases = {
      {"https://app.host.example", "", {"https://app.host.example", "https://docs.host.example"}},
      {"https://host.example", "", {"https://host.example", "https://docs.host.example"}},
      {"https://app.app.host.example",
       "",
       {"https://app.app.host.example", "https://docs.app.host.example"}},
      {"https://myapp.host.example:8443/x",
       "",
       {"https://myapp.host.example:8443", "https://docs.myapp.host.example"}},
      {"http://localhost:8090",
       "",
       {"http://localhost:8090", "http://localhost:8090", "http://127.0.0.1:8090"}},
      {"http://[::1]:9000",
       "",
       {"http://[::1]:9000", "http://localhost:8090", "http://127.0.0.1:8090"}},
      {"https://192.0.2.10", "", {"https://192.0.2.10"}},
      {"https://[2001:db8::1]", "", {"https://[2001:db8::1]"}},
      {"https://host.example",
       "https://office.host.example/path/",
       {"https://host.example", "https://office.host.example"}},
      {"http://localhost:8090",
       "https://office.example:444",
       {"http://localhost:8090", "https://office.example:444"}},
      {"https://host.example",
       "http://office.example",  // refused editor counts as empty
       {"https://host.example", "https://docs.host.example"}},
      {"https://host.example", "  ", {"https://host.example", "https://docs.host.example"}},
  };
  for (const TrustCase& c : cases) {
    EXPECT_EQ(trusted_origins(c.server, c.editor), c.expected) << c.server << " | " << c.editor;
  }
  // An empty stored server trusts the default's origin first.
  EXPECT_EQ(trusted_origins("", "").front(), origin_text(current_server_address("")));
}

// The check compares normalised origin texts: an uppercase host or an explicit default port still
// matches, while another port, a deeper subdomain or another scheme does not. An empty list trusts
// nothing.
TEST(IsTrusted, ComparesOriginTextsExactly) {
  const auto trusted = trusted_origins("https://app.host.example", "");
  const auto trusted_url = [&](const char* text) {
    return is_trusted(*check_server_address(text).address, trusted);
  };
  EXPECT_TRUE(trusted_url("https://app.host.example/connexion"));
  EXPECT_TRUE(trusted_url("https://docs.host.example/doc/1"));
  EXPECT_TRUE(trusted_url("https://APP.host.example:443"));
  EXPECT_FALSE(trusted_url("https://app.host.example:8443"));
  EXPECT_FALSE(trusted_url("https://evil.app.host.example"));
  EXPECT_FALSE(trusted_url("http://app.host.example.localhost"));
  EXPECT_FALSE(is_trusted(*check_server_address("https://host.example").address, {}));
}

}  // namespace
}  // namespace quindo
