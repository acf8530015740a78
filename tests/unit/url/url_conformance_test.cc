// The URL parser against the web-platform-tests URL data (urltestdata.json: every case without
// a base URL; toascii.json: the IDNA cases), read from the shared conformance folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace quindo::url {
namespace {

const std::filesystem::path kDataDir = QUINDO_SOURCE_DIR "/../shared/url-conformance";

// Cases where libidn2 (2.3.3 here) cannot give the UTS #46 answer the URL Standard asks for.
// Each entry is checked: the case must still fail, so a library change that fixes one shows up
// as a test failure asking for the entry to be removed. Key: the input as in the JSON file.
const std::map<std::string, std::string>& known_differences() {
  // libidn2 validates labels with IDNA2008 after the UTS #46 mapping, so symbols that UTS #46
  // marks valid (NV8) are refused as DISALLOWED.
  static const std::string kSymbol = "libidn2 refuses a UTS #46-valid symbol (IDNA2008 DISALLOWED)";
  // Its UTS #46 data predates Unicode 15.1, which made these code points ignored or mapped.
  static const std::string kOldData = "libidn2's UTS #46 table predates Unicode 15.1";
  static const std::map<std::string, std::string> table = {
      {"ftp://%e2%98%83", kSymbol + ": U+2603"},
      {"https://%e2%98%83", kSymbol + ": U+2603"},
      {"a\u2020--", kSymbol + ": U+2020"},
      {"-\u2020", kSymbol + ": U+2020"},
      {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
       kSymbol + ": U+2020"},
      {"www.lookout\u2027net", kSymbol + ": U+2027"},
      {"\u2665.net", kSymbol + ": U+2665"},
      {"look\u180Eout.net", kOldData + ": U+180E is ignored"},
      {"look\u206Bout.net", kOldData + ": U+206B is ignored"},
      {"\u04C0.com", kOldData + ": U+04C0 maps to U+04CF"},
      {"\U0002F868.com", kOldData + ": U+2F868 maps to U+36FC"},
      {"\u2183.com", kOldData + ": U+2183 maps to U+2184"},
      {"\u1E9E.com", kOldData + ": U+1E9E maps to U+00DF, not \"ss\""},
      {"\u1E9E.foo.com", kOldData + ": U+1E9E maps to U+00DF, not \"ss\""},
  };
  return table;
}

std::optional<nlohmann::json> load(const char* name) {
  std::ifstream file(kDataDir / name);
  if (!file) return std::nullopt;
  return nlohmann::json::parse(file);
}

std::string search_or_hash(const std::optional<std::string>& part, char prefix) {
  if (!part || part->empty()) return "";
  return std::string(1, prefix) + *part;
}

// Compares one urltestdata.json case; returns the first difference or "" when it matches.
std::string check_url_case(const nlohmann::json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  const std::optional<Url> url = parse(input);
  if (entry.value("failure", false)) {
    return url ? "expected failure, got " + url->serialize() : "";
  }
  if (!url) return "expected " + entry.at("href").get<std::string>() + ", got failure";
  const std::string port = url->port ? std::to_string(*url->port) : "";
  const std::string host = url->host_text() + (url->port ? ":" + port : "");
  const std::pair<const char*, std::string> fields[] = {
      {"href", url->serialize()},
      {"protocol", url->scheme + ":"},
      {"username", url->username},
      {"password", url->password},
      {"host", host},
      {"hostname", url->host_text()},
      {"port", port},
      {"pathname", url->pathname()},
      {"search", search_or_hash(url->query, '?')},
      {"hash", search_or_hash(url->fragment, '#')},
      {"origin", origin_of(*url).serialize()},
  };
  for (const auto& [name, actual] : fields) {
    if (!entry.contains(name)) continue;
    const std::string expected = entry.at(name).get<std::string>();
    if (actual != expected)
      return std::string(name) + ": expected \"" + expected + "\", got \"" + actual + "\"";
  }
  return "";
}

// Compares one toascii.json case through a URL and through the host parser alone.
std::string check_toascii_case(const nlohmann::json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  const std::optional<Url> url = parse("https://" + input + "/x");
  if (entry.at("output").is_null()) {
    return url ? "expected failure, got host " + url->host_text() : "";
  }
  const std::string expected = entry.at("output").get<std::string>();
  if (!url) return "expected " + expected + ", got failure";
  if (url->host_text() != expected)
    return "host: expected " + expected + ", got " + url->host_text();
  const std::optional<Host> host = parse_host(input);
  if (!host) return "host parser alone: got failure";
  if (host->text != expected)
    return "host parser alone: expected " + expected + ", got " + host->text;
  return "";
}

struct Tally {
  int passed = 0;
  int total = 0;
};

// Runs every case, failing the test for each one that differs (known differences excepted,
// which must still differ), and prints the tally.
template <typename Check>
Tally run_cases(const nlohmann::json& data, bool (*selected)(const nlohmann::json&), Check check,
                const char* label) {
  Tally tally;
  for (const nlohmann::json& entry : data) {
    if (!entry.is_object() || !selected(entry)) continue;
    const std::string input = entry.at("input").get<std::string>();
    const std::string difference = check(entry);
    ++tally.total;
    if (difference.empty()) ++tally.passed;
    const auto known = known_differences().find(input);
    if (known != known_differences().end()) {
      EXPECT_FALSE(difference.empty())
          << label << " case " << nlohmann::json(input).dump()
          << " now passes: remove it from the known differences (" << known->second << ")";
      continue;
    }
    EXPECT_TRUE(difference.empty())
        << label << " case " << nlohmann::json(input).dump() << ": " << difference;
  }
  std::cout << "[ conformance ] " << label << ": " << tally.passed << "/" << tally.total
            << " cases passed\n";
  return tally;
}

bool without_base(const nlohmann::json& entry) {
  return entry.contains("base") && entry.at("base").is_null();
}
bool any_entry(const nlohmann::json&) {
  return true;
}

TEST(UrlConformance, UrlTestDataWithoutBase) {
  const std::optional<nlohmann::json> data = load("urltestdata.json");
  if (!data) GTEST_SKIP() << "no conformance data at " << kDataDir;
  const Tally tally = run_cases(*data, without_base, check_url_case, "urltestdata.json");
  RecordProperty("cases_passed", tally.passed);
  RecordProperty("cases_total", tally.total);
}

TEST(UrlConformance, ToAscii) {
  const std::optional<nlohmann::json> data = load("toascii.json");
  if (!data) GTEST_SKIP() << "no conformance data at " << kDataDir;
  const Tally tally = run_cases(*data, any_entry, check_toascii_case, "toascii.json");
  RecordProperty("cases_passed", tally.passed);
  RecordProperty("cases_total", tally.total);
}

}  // namespace
}  // namespace quindo::url
