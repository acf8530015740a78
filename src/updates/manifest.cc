/*
 * Parses an update manifest in two passes: parse_strict runs the JSON parser with a callback that
 * tracks nesting and the keys of each open object, then read_manifest checks the tree against the
 * format (version, optional notes and date, one package or one per platform). parse_manifest turns
 * any refusal or JSON error into nullopt. platform_keys and choose_package then pick the entry for
 * the running build.
 */
#include "updates/manifest.h"

#include <set>

#include "updates/rfc3339.h"
#include "url/url.h"

namespace quindo::updates {
namespace {

using nlohmann::json;

// Thrown from the parser callback to stop at once; never leaves this file.
struct Refused {};

// Parses while refusing duplicate keys and deep nesting, which the DOM would otherwise hide.
json parse_strict(std::string_view body) {
  // One set per open object: pushed at object_start, popped at object_end, and each key is checked
  // against the innermost one.
  std::vector<std::set<std::string>> keys_seen;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        if (depth >= kMaxManifestDepth) throw Refused{};
        keys_seen.emplace_back();
        break;
      case json::parse_event_t::array_start:
        if (depth >= kMaxManifestDepth) throw Refused{};
        break;
      case json::parse_event_t::object_end:
        keys_seen.pop_back();
        break;
      case json::parse_event_t::key:
        // insert reports false when the key is already in the same object.
        if (!keys_seen.back().insert(parsed.get<std::string>()).second) throw Refused{};
        break;
      default:
        break;
    }
    // Returning true keeps every value in the tree.
    return true;
  };
  return json::parse(body.begin(), body.end(), callback);
}

// A member that counts as present: given and not null.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  // A null member counts as absent, so "notes": null is the same as no notes.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> optional_string(const json& object, const char* key, bool& ok) {
  const json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  // ok stays false once set, and later calls then return nullopt too, so the caller checks it once
  // after all fields.
  if (!value->is_string()) ok = false;
  return ok ? std::optional(value->get<std::string>()) : std::nullopt;
}

std::optional<PackageRef> package_ref(const json& object) {
  const json* url = member(object, "url");
  const json* signature = member(object, "signature");
  if (url == nullptr || signature == nullptr || !url->is_string() || !signature->is_string()) {
    return std::nullopt;
  }
  PackageRef ref{url->get<std::string>(), signature->get<std::string>()};
  if (!url::parse(ref.url)) return std::nullopt;  // relative or malformed
  return ref;
}

std::optional<Manifest> read_manifest(json raw) {
  if (!raw.is_object()) return std::nullopt;
  Manifest manifest;
  const bool has_version = raw.contains("version");
  const bool has_name = raw.contains("name");
  // Uses contains, so "name": null next to "version" still counts as given twice.
  if (has_version == has_name) return std::nullopt;  // missing, or given twice
  const json& version = raw[has_version ? "version" : "name"];
  if (!version.is_string()) return std::nullopt;
  auto parsed = parse_semver(version.get<std::string>());
  if (!parsed) return std::nullopt;
  manifest.version = std::move(*parsed);

  bool ok = true;
  manifest.notes = optional_string(raw, "notes", ok);
  manifest.pub_date = optional_string(raw, "pub_date", ok);
  // A pub_date must be RFC 3339 when given; a missing one is fine.
  if (!ok || (manifest.pub_date && !is_rfc3339_date_time(*manifest.pub_date))) return std::nullopt;

  if (const json* platforms = member(raw, "platforms")) {
    if (!platforms->is_object()) return std::nullopt;
    manifest.per_build = true;
    // nlohmann::json keeps object members in key order, so platforms ends up sorted by key.
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) return std::nullopt;
      auto ref = package_ref(entry);
      // One bad entry refuses the whole manifest, even when it is for another build.
      if (!ref) return std::nullopt;
      manifest.platforms.emplace_back(key, std::move(*ref));
    }
  } else {
    auto ref = package_ref(raw);
    if (!ref) return std::nullopt;
    manifest.single = std::move(*ref);
  }
  manifest.raw = std::move(raw);
  return manifest;
}

}  // namespace

std::optional<Manifest> parse_manifest(std::string_view body) {
  // The size is checked before any parsing work.
  if (body.size() > kMaxManifestBytes) return std::nullopt;
  try {
    return read_manifest(parse_strict(body));
  } catch (const Refused&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::optional<std::string_view> bundle) {
  const std::string base = std::string(os) + "-" + std::string(arch);
  // For "linux", "x86_64" and "deb" this gives {"linux-x86_64-deb", "linux-x86_64"}; an absent or
  // empty bundle gives only "linux-x86_64".
  if (bundle && !bundle->empty()) return {base + "-" + std::string(*bundle), base};
  return {base};
}

std::optional<PackageRef> choose_package(const Manifest& manifest,
                                         const std::vector<std::string>& keys) {
  // The single-package form ignores the keys.
  if (!manifest.per_build) return manifest.single;
  // Keys are the outer loop, so their order sets the priority, not the order of the manifest.
  for (const auto& key : keys) {
    for (const auto& [platform, ref] : manifest.platforms) {
      if (platform == key) return ref;
    }
  }
  return std::nullopt;
}

}  // namespace quindo::updates
