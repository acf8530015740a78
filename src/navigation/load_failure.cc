#include "navigation/load_failure.h"

namespace quindo::navigation {
namespace {

// GIO's error codes (GIOErrorEnum, GResolverError, GTlsError) and the engine's transport error.
namespace io {
constexpr int kTimedOut = 24;
constexpr int kHostNotFound = 28;
constexpr int kPartialInput = 34;
constexpr int kHostUnreachable = 37;
constexpr int kNetworkUnreachable = 38;
constexpr int kConnectionRefused = 39;
constexpr int kProxyFailed = 40;
constexpr int kConnectionClosed = 44;
constexpr int kNotConnected = 45;
}  // namespace io
namespace resolver {
constexpr int kNotFound = 0;
constexpr int kTemporaryFailure = 1;
constexpr int kInternal = 2;
}  // namespace resolver
namespace tls {
constexpr int kMisc = 1;
constexpr int kInappropriateFallback = 7;
}  // namespace tls
constexpr int kEngineTransport = 300;

std::optional<OutageReason> classify_io(int code) {
  switch (code) {
    case io::kHostNotFound:
      return OutageReason::NameNotFound;
    case io::kTimedOut:
    case io::kPartialInput:
    case io::kHostUnreachable:
    case io::kNetworkUnreachable:
    case io::kConnectionRefused:
    case io::kProxyFailed:
    case io::kConnectionClosed:
    case io::kNotConnected:
      return OutageReason::NoAnswer;
    default:
      // Cancelled (19) among others: the load was stopped, nothing is down.
      return std::nullopt;
  }
}

}  // namespace

std::optional<OutageReason> classify_load_failure(std::string_view domain, int code) {
  if (domain == error_domain::kIo) return classify_io(code);
  if (domain == error_domain::kResolver) {
    if (code == resolver::kNotFound || code == resolver::kTemporaryFailure ||
        code == resolver::kInternal) {
      return OutageReason::NameNotFound;
    }
    return std::nullopt;
  }
  if (domain == error_domain::kTls) {
    // From a handshake that went wrong to a refused certificate. Not "unavailable" (0: no TLS
    // support on this computer) nor a certificate password (8): nothing on the server side.
    if (code >= tls::kMisc && code <= tls::kInappropriateFallback)
      return OutageReason::SecureFailed;
    return std::nullopt;
  }
  if (domain == error_domain::kEngineNetwork && code == kEngineTransport) {
    return OutageReason::NoAnswer;
  }
  // The engine's cancellations, unknown schemes and missing files, every policy outcome (a
  // download, a navigation we refused) and download errors leave the window as it is.
  return std::nullopt;
}

std::string offline_start_page(OutageReason reason) {
  std::string_view value;
  switch (reason) {
    case OutageReason::NameNotFound:
      value = "adresse";
      break;
    case OutageReason::NoAnswer:
      value = "reseau";
      break;
    case OutageReason::SecureFailed:
      value = "securite";
      break;
  }
  return "index.html?injoignable=" + std::string(value);
}

}  // namespace quindo::navigation
