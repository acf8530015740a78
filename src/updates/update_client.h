// The updater's two network steps: check the manifest at an endpoint, download a verified package.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/update_info.h"

namespace quindo::updates {

inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} * 1024 * 1024;

struct UpdaterSettings {
  std::string running_version;
  std::string public_key;                  // Base64 minisign public-key file
  std::string os;                          // "linux"
  std::string arch;                        // "x86_64"
  std::optional<std::string> bundle_name;  // the package kind installed from, when known
  std::string extra_ca_file;               // test builds only
  std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
  // The proxies the system's settings give for an address, in the order to try them ("direct://"
  // for none); unset or empty: a direct connection.
  std::function<std::vector<std::string>(const std::string& url)> proxies_for{};
};

enum class CheckOutcome { NoUpdate, Update, Error };

struct CheckResult {
  CheckOutcome outcome = CheckOutcome::Error;
  UpdateInfo update;  // for Update only
};

// `endpoint` is the address after template substitution; https is enforced by the transport.
CheckResult check_endpoint(std::string_view endpoint, const UpdaterSettings& settings);

struct DownloadResult {
  bool ok = false;
  std::vector<std::uint8_t> package;  // verified; empty on failure
};

DownloadResult download_package(const UpdateInfo& update, const UpdaterSettings& settings);

}  // namespace quindo::updates
