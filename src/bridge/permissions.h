// Which page may call which desktop command: capabilities bound to window labels, local pages and
// remote origins, each holding allow/deny permissions from the build's permission manifest.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindo {

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;
  bool local = false;                        // applies to pages of the application origin
  std::vector<std::string> remote_patterns;  // "<origin>/*"
  std::vector<std::string> permissions;      // "allow-…" / "deny-…" identifiers
};

// Who is calling: the window label of the sending web view and the engine's Origin of the caller.
struct Caller {
  std::string window;
  bool local = false;  // the origin is the application origin
  std::string origin;  // ASCII origin text, e.g. "https://app.example" or "quindo://localhost"
};

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

class PermissionAuthority {
 public:
  // Builds the authority from the permission manifest and the fixed capabilities (JSON texts).
  static std::optional<PermissionAuthority> from_config(
      std::string_view manifest_json, const std::vector<std::string_view>& capabilities,
      std::string* error);
  PermissionAuthority(PermissionAuthority&& other) noexcept;

  // Adds a capability at run time. Refused (false, with the reason) when its identifier is taken,
  // it names an unknown permission or window, or a remote pattern is not "<origin>/*".
  bool add_capability(Capability capability, std::string* error);

  // True when some capability that applies to the caller allows the command and none denies it.
  bool allows(const Caller& caller, std::string_view command) const;

  bool knows_command(std::string_view command) const;
  std::vector<std::string> capability_ids() const;

 private:
  PermissionAuthority() = default;
  const PermissionEntry* find_permission(std::string_view id) const;
  bool applies(const Capability& capability, const Caller& caller) const;

  std::vector<std::string> commands_;
  std::vector<PermissionEntry> permissions_;
  mutable std::mutex mutex_;  // guards capabilities_
  std::vector<Capability> capabilities_;
};

// Parses one capability from its JSON text.
std::optional<Capability> parse_capability(std::string_view json, std::string* error);

}  // namespace quindo
