/*
 * Loads and applies the permission model. from_config reads the manifest's command list and
 * permission entries, checks every allow and deny name against that list, then adds each fixed
 * capability through the same add_capability used at run time. allows walks the capabilities under
 * the mutex; for those that apply to the caller a deny returns false at once, while an allow only
 * sets a flag, so one deny outweighs any number of allows whatever the order. commands_ and
 * permissions_ are set during from_config and then read without the lock; only capabilities_ grows
 * afterwards.
 */
#include "bridge/permissions.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace quindo {
namespace {

using nlohmann::json;

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// An absent key gives an empty list, not an error; a value that is not an array, or holds any
// non-string such as ["a", 1], gives nullopt.
std::optional<std::vector<std::string>> string_list(const json& object, const char* key) {
  std::vector<std::string> out;
  if (!object.contains(key)) return out;
  const json& value = object.at(key);
  if (!value.is_array()) return std::nullopt;
  for (const json& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::optional<Capability> parse_capability(std::string_view text, std::string* error) {
  const json doc = json::parse(text, nullptr, false);
  // Parsing without exceptions turns invalid text into a discarded value, which fails is_object
  // and takes this branch.
  if (!doc.is_object() || !doc.contains("identifier") || !doc["identifier"].is_string()) {
    if (error) *error = "capability: not an object with an identifier";
    return std::nullopt;
  }
  Capability cap;
  cap.identifier = doc["identifier"].get<std::string>();
  // A description that is not a string is dropped without error.
  if (doc.contains("description") && doc["description"].is_string()) {
    cap.description = doc["description"].get<std::string>();
  }
  if (doc.contains("local")) {
    // value() would throw on a non-boolean; a malformed capability is refused instead.
    if (!doc["local"].is_boolean()) {
      if (error) *error = "capability " + cap.identifier + ": local must be true or false";
      return std::nullopt;
    }
    cap.local = doc["local"].get<bool>();
  }
  // An absent windows list is empty, and applies then matches no caller.
  auto windows = string_list(doc, "windows");
  auto remote = string_list(doc, "remote");
  auto permissions = string_list(doc, "permissions");
  if (!windows || !remote || !permissions) {
    if (error) *error = "capability " + cap.identifier + ": lists must hold texts";
    return std::nullopt;
  }
  cap.windows = std::move(*windows);
  cap.remote_patterns = std::move(*remote);
  cap.permissions = std::move(*permissions);
  return cap;
}

std::optional<PermissionAuthority> PermissionAuthority::from_config(
    std::string_view manifest_json, const std::vector<std::string_view>& capabilities,
    std::string* error) {
  const json manifest = json::parse(manifest_json, nullptr, false);
  if (!manifest.is_object()) {
    if (error) *error = "permission manifest is not a JSON object";
    return std::nullopt;
  }
  PermissionAuthority authority;
  auto commands = string_list(manifest, "commands");
  // An absent commands key gives an empty list, so every later allow or deny name fails as
  // unknown; permissions must be present and an array.
  if (!commands || !manifest.contains("permissions") || !manifest["permissions"].is_array()) {
    if (error) *error = "permission manifest lacks its commands or permissions";
    return std::nullopt;
  }
  authority.commands_ = std::move(*commands);
  for (const json& p : manifest["permissions"]) {
    if (!p.is_object() || !p.contains("identifier") || !p["identifier"].is_string()) {
      if (error) *error = "permission without identifier";
      return std::nullopt;
    }
    PermissionEntry entry;
    entry.identifier = p["identifier"].get<std::string>();
    auto allow = string_list(p, "allow");
    auto deny = string_list(p, "deny");
    if (!allow || !deny) {
      if (error) *error = "permission " + entry.identifier + ": lists must hold texts";
      return std::nullopt;
    }
    for (const auto& c : *allow) {
      if (!contains(authority.commands_, c)) {
        if (error) *error = "permission " + entry.identifier + " names an unknown command";
        return std::nullopt;
      }
    }
    // Deny names are held to the same rule as allow names.
    for (const auto& c : *deny) {
      if (!contains(authority.commands_, c)) {
        if (error) *error = "permission " + entry.identifier + " names an unknown command";
        return std::nullopt;
      }
    }
    entry.allow = std::move(*allow);
    entry.deny = std::move(*deny);
    authority.permissions_.push_back(std::move(entry));
  }
  for (std::string_view text : capabilities) {
    auto cap = parse_capability(text, error);
    // Fixed capabilities go through the run-time checks, so a duplicate identifier among them
    // fails; the first failure discards the whole authority and its reason stays in error.
    if (!cap || !authority.add_capability(std::move(*cap), error)) return std::nullopt;
  }
  return authority;
}

PermissionAuthority::PermissionAuthority(PermissionAuthority&& other) noexcept
    : commands_(std::move(other.commands_)), permissions_(std::move(other.permissions_)) {
  // The source's capabilities are moved under its lock; the new object keeps its own fresh mutex,
  // since a mutex cannot be moved.
  std::lock_guard lock(other.mutex_);
  capabilities_ = std::move(other.capabilities_);
}

const PermissionEntry* PermissionAuthority::find_permission(std::string_view id) const {
  for (const auto& p : permissions_) {
    if (p.identifier == id) return &p;
  }
  return nullptr;
}

bool PermissionAuthority::add_capability(Capability capability, std::string* error) {
  if (capability.identifier.empty()) {
    if (error) *error = "capability without identifier";
    return false;
  }
  // Every check except uniqueness runs before the lock, as it reads only the argument and the
  // fixed permission list.
  for (const auto& id : capability.permissions) {
    if (!find_permission(id)) {
      if (error) *error = "capability " + capability.identifier + " names unknown permission " + id;
      return false;
    }
  }
  for (const auto& pattern : capability.remote_patterns) {
    if (pattern.size() < 3 || !pattern.ends_with("/*") || pattern.find('*') != pattern.size() - 1) {
      if (error) *error = "capability " + capability.identifier + ": bad remote pattern";
      return false;
    }
  }
  // The uniqueness check and the push happen under one lock, so of two concurrent adds with the
  // same identifier only one succeeds.
  std::lock_guard lock(mutex_);
  for (const auto& existing : capabilities_) {
    if (existing.identifier == capability.identifier) {
      if (error) *error = "capability " + capability.identifier + " exists already";
      return false;
    }
  }
  capabilities_.push_back(std::move(capability));
  return true;
}

bool PermissionAuthority::applies(const Capability& capability, const Caller& caller) const {
  if (!contains(capability.windows, caller.window)) return false;
  // Local callers are matched only by the local flag, never by remote patterns.
  if (caller.local) return capability.local;
  // An empty origin or the "null" text of an opaque origin matches no pattern.
  if (caller.origin.empty() || caller.origin == "null") return false;
  for (const auto& pattern : capability.remote_patterns) {
    // "<origin>/*" matches every address of exactly that origin.
    if (std::string_view(pattern).substr(0, pattern.size() - 2) == caller.origin) return true;
  }
  return false;
}

bool PermissionAuthority::allows(const Caller& caller, std::string_view command) const {
  bool allowed = false;
  std::lock_guard lock(mutex_);
  for (const auto& cap : capabilities_) {
    if (!applies(cap, caller)) continue;
    for (const auto& id : cap.permissions) {
      const PermissionEntry* p = find_permission(id);
      if (!p) continue;
      // Returning here releases the lock through lock_guard; allows found earlier do not matter.
      if (contains(p->deny, command)) return false;
      if (contains(p->allow, command)) allowed = true;
    }
  }
  // False when no applying capability allows the command.
  return allowed;
}

bool PermissionAuthority::knows_command(std::string_view command) const {
  // Reads commands_ without the lock.
  return contains(commands_, command);
}

std::vector<std::string> PermissionAuthority::capability_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& cap : capabilities_) ids.push_back(cap.identifier);
  return ids;
}

}  // namespace quindo
