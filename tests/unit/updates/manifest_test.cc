/*
 * Tests manifest parsing and package choice, RFC 3339 date-time checks, and the update endpoint
 * helpers. parse_manifest turns JSON text into a manifest with a normalized version, optional
 * notes and date, and either one top-level package or a per-build platforms map. choose_package
 * then takes, from that map, the first key in the platform_keys list that is present. The rest
 * pins down what the parser refuses, which date-times pass, and how endpoint templates are filled
 * and escaped.
 */
#include "updates/manifest.h"

#include <gtest/gtest.h>

#include "updates/endpoint.h"
#include "updates/rfc3339.h"

namespace quindo::updates {
namespace {

// Without a bundle type, the key list is just "linux-x86_64", as checked further down.
const std::vector<std::string> kKeys = platform_keys("linux", "x86_64", std::nullopt);

TEST(Manifest, SinglePackageForm) {
  // The leading "v" is dropped from the version. Fields the parser does not know, like "extra",
  // stay reachable through raw.
  const auto m = parse_manifest(R"({"version": "v1.1.0", "notes": "Fixes", "pub_date":
      "2024-05-01T10:00:00Z", "url": "https://host.example/q.tar.gz", "signature": "c2ln",
      "extra": {"anything": [1, 2]}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version.to_string(), "1.1.0");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2024-05-01T10:00:00Z");
  EXPECT_FALSE(m->per_build);
  // In the single form, choose_package returns the top-level url and signature.
  const auto ref = choose_package(*m, kKeys);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->url, "https://host.example/q.tar.gz");
  EXPECT_EQ(ref->signature, "c2ln");
  EXPECT_EQ(m->raw["extra"]["anything"][1], 2);
}

// "name" is accepted in place of "version". A null optional field counts as absent, so null
// platforms still means the single form.
TEST(Manifest, NameStandsForVersionAndNullOptionalsAreAbsent) {
  const auto m = parse_manifest(R"({"name": "2.0.0", "notes": null, "pub_date": null,
      "platforms": null, "url": "https://h.example/p", "signature": "s"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version.to_string(), "2.0.0");
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->pub_date);
  EXPECT_FALSE(m->per_build);
}

TEST(Manifest, PerBuildFormChoosesTheFirstPresentKey) {
  const std::string entry = R"({"url": "https://h.example/%s", "signature": "sig-%s", "x": 1})";
  const auto with = [&](std::initializer_list<const char*> platforms) {
    std::string text = R"({"version": "1.1.0", "url": "not a url", "platforms": {)";
    bool first = true;
    for (const char* p : platforms) {
      std::string e = entry;
      // Every "%s" is replaced, and the search restarts from the front each time. That works
      // because no key contains "%s".
      for (std::size_t pos; (pos = e.find("%s")) != std::string::npos;) e.replace(pos, 2, p);
      text += (first ? "\"" : ",\"") + std::string(p) + "\": " + e;
      first = false;
    }
    return parse_manifest(text + "}}");
  };
  // With a bundle type, the more specific key comes first, so it wins whenever both are present.
  const auto with_bundle = platform_keys("linux", "x86_64", "deb");
  ASSERT_EQ(with_bundle, (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(kKeys, std::vector<std::string>{"linux-x86_64"});

  auto m = with({"linux-x86_64", "linux-x86_64-deb"});
  ASSERT_TRUE(m);  // the top-level url is ignored in this form
  EXPECT_EQ(choose_package(*m, with_bundle)->url, "https://h.example/linux-x86_64-deb");
  EXPECT_EQ(choose_package(*m, kKeys)->signature, "sig-linux-x86_64");

  m = with({"linux-x86_64", "darwin-aarch64"});
  ASSERT_TRUE(m);
  EXPECT_EQ(choose_package(*m, with_bundle)->url, "https://h.example/linux-x86_64");

  // With no listed key present, nothing is chosen. An empty platforms map still parses, but also
  // yields no package.
  m = with({"linux-aarch64", "windows-x86_64"});
  ASSERT_TRUE(m);
  EXPECT_FALSE(choose_package(*m, with_bundle));
  m = with({});
  ASSERT_TRUE(m);
  EXPECT_FALSE(choose_package(*m, kKeys));
}

TEST(Manifest, UnusableManifests) {
  // Beyond missing or mistyped fields, these cases refuse: "version" and "name" together,
  // duplicate keys at any depth, a version with only two parts, per-build entries that are not
  // objects or lack a signature, a relative url even under a key no build uses, invalid UTF-8, and
  // text after the document.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"("1.1.0")",
      R"({"url": "https://h.example/p", "signature": "s"})",  // no version
      R"({"version": null, "url": "https://h.example/p", "signature": "s"})",
      R"({"version": 110, "url": "https://h.example/p", "signature": "s"})",
      R"({"version": "1.1", "url": "https://h.example/p", "signature": "s"})",
      R"({"version": "1.1.0", "name": "1.1.0", "url": "https://h.example/p", "signature": "s"})",
      R"({"version": "1.1.0", "version": "1.1.0", "url": "https://h.example/p", "signature": "s"})",
      R"({"version": "1.1.0", "url": "https://h.example/p", "signature": "s", "x": {"a": 1, "a": 2}})",
      R"({"version": "1.1.0", "signature": "s"})",              // no url
      R"({"version": "1.1.0", "url": "https://h.example/p"})",  // no signature
      R"({"version": "1.1.0", "url": null, "signature": "s"})",
      R"({"version": "1.1.0", "url": "/relative/p.tar.gz", "signature": "s"})",
      R"({"version": "1.1.0", "url": "https://h.example/p", "signature": 5})",
      R"({"version": "1.1.0", "notes": 5, "url": "https://h.example/p", "signature": "s"})",
      R"({"version": "1.1.0", "pub_date": "01/05/2024", "url": "https://h.example/p", "signature": "s"})",
      R"({"version": "1.1.0", "platforms": []})",
      R"({"version": "1.1.0", "platforms": {"linux-x86_64": "https://h.example/p"}})",
      R"({"version": "1.1.0", "platforms": {"linux-x86_64": {"url": "https://h.example/p"}}})",
      R"({"version": "1.1.0", "platforms": {"other": {"url": "rel", "signature": "s"}}})",
      R"({"version": "1.1.0", "platforms": {"a": {"url": "https://h.example/p", "signature": "s"},
          "a": {"url": "https://h.example/p", "signature": "s"}}})",
      "{\"version\": \"1.1.0\", \"notes\": \"\xC3\x28\", \"url\": \"https://h.example/p\", "
      "\"signature\": \"s\"}",  // invalid UTF-8
      R"({"version": "1.1.0", "url": "https://h.example/p", "signature": "s"} trailing)",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_manifest(text)) << text;
}

TEST(Manifest, HugeOrDeepDocumentsAreRefusedWithoutHarm) {
  // 100000 open brackets go far past any nesting allowance. The notes string alone is
  // kMaxManifestBytes long, so the whole text is over the limit. Twenty levels, though, must still
  // parse.
  const std::string deep = R"({"version": "1.1.0", "url": "https://h.example/p", "signature": "s",
      "x": )" + std::string(100000, '[') +
                           std::string(100000, ']') + "}";
  EXPECT_FALSE(parse_manifest(deep));
  const std::string huge = R"({"version": "1.1.0", "url": "https://h.example/p", "signature": "s",
      "notes": ")" + std::string(kMaxManifestBytes, 'a') +
                           "\"}";
  EXPECT_FALSE(parse_manifest(huge));
  // Nesting that stays within bounds is fine.
  const std::string nested = R"({"version": "1.1.0", "url": "https://h.example/p", "signature":
      "s", "x": )" + std::string(20, '[') +
                             std::string(20, ']') + "}";
  EXPECT_TRUE(parse_manifest(nested));
}

TEST(Rfc3339, DateTimes) {
  // Accepted: lowercase "t" and "z", numeric offsets, fractional seconds, a leap second of 60, and
  // February 29 in 2000, which is divisible by 400.
  for (const char* ok :
       {"2024-05-01T10:00:00Z", "2024-05-01t10:00:00z", "2024-05-01T10:00:00+02:00",
        "2024-05-01T10:00:00.123456-05:30", "2024-02-29T23:59:60Z", "2000-02-29T00:00:00Z"}) {
    EXPECT_TRUE(is_rfc3339_date_time(ok)) << ok;
  }
  // Refused: 1900-02-29 (divisible by 100 but not by 400), 2023-02-29, April 31, hour 24, minute
  // 60, an empty fraction, an offset without a colon or with hour 24, a missing offset or seconds,
  // and a two-digit year.
  for (const char* bad :
       {"", "01/05/2024", "2024-05-01", "2024-05-01 10:00:00Z", "2024-05-01T10:00:00",
        "2024-05-01T10:00Z", "2024-13-01T10:00:00Z", "2023-02-29T10:00:00Z", "1900-02-29T10:00:00Z",
        "2024-04-31T10:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:60:00Z",
        "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0200", "2024-05-01T10:00:00+24:00",
        "2024-05-01T10:00:00ZZ", "24-05-01T10:00:00Z"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

TEST(Endpoint, UpdateEndpointFromTheServerAddress) {
  // The fixed path is appended after the server address, and a trailing slash on the address does
  // not double the slash.
  EXPECT_EQ(update_endpoint("https://host.example"),
            "https://host.example/telecharger/latest.json");
  EXPECT_EQ(update_endpoint("https://host.example/quindo/"),
            "https://host.example/quindo/telecharger/latest.json");
}

TEST(Endpoint, TemplateSubstitution) {
  // The version holds characters outside the unreserved set, and the bundle type is empty, so
  // "{{bundle_type}}" becomes nothing and leaves "b=".
  const EndpointValues values{"1.0.0+b\x01\xC3\xA9", "linux", "x86_64", ""};
  EXPECT_EQ(substitute_endpoint("https://h.example/telecharger/latest.json", values),
            "https://h.example/telecharger/latest.json");
  // Only the version is percent-encoded, byte by byte, with '+' becoming %2B. A placeholder that
  // appears twice is replaced both times.
  EXPECT_EQ(substitute_endpoint("https://h.example/{{target}}/{{arch}}/{{current_version}}"
                                "?b={{bundle_type}}&again={{target}}",
                                values),
            "https://h.example/linux/x86_64/1.0.0%2Bb%01%C3%A9?b=&again=linux");
  // Braces written as %7B and %7D still count as placeholders and are replaced.
  EXPECT_EQ(substitute_endpoint("https://h.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/"
                                "%7B%7Bcurrent_version%7D%7D",
                                values),
            "https://h.example/linux-x86_64/1.0.0%2Bb%01%C3%A9");
}

}  // namespace
}  // namespace quindo::updates
