// Which failed page loads of the main window are outages: the window then waits on the start page,
// which shows the reason and retries by itself, instead of the engine's own error page. Loads we or
// the user stopped (a cancellation, a download, a refused navigation) are never outages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quindo::navigation {

// What the start page tells the user about an outage.
enum class OutageReason {
  NameNotFound,  // the server's name does not resolve
  NoAnswer,      // refused, unreachable, timed out, or the connection dropped
  SecureFailed,  // the TLS handshake or the server's certificate failed
};

// Error domains as the engine names them (the GError quark's text) with their codes.
namespace error_domain {
inline constexpr std::string_view kIo = "g-io-error-quark";
inline constexpr std::string_view kResolver = "g-resolver-error-quark";
inline constexpr std::string_view kTls = "g-tls-error-quark";
inline constexpr std::string_view kEngineNetwork = "WebKitNetworkError";
inline constexpr std::string_view kEnginePolicy = "WebKitPolicyError";
inline constexpr std::string_view kEngineDownload = "WebKitDownloadError";
}  // namespace error_domain

// The outage behind a failed main-frame load, or nullopt when the failure is not a network one.
std::optional<OutageReason> classify_load_failure(std::string_view domain, int code);

// The start page's address (relative to the application origin) that shows the offline view with
// the reason at once and retries after its countdown.
std::string offline_start_page(OutageReason reason);

}  // namespace quindo::navigation
