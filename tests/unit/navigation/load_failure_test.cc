/*
 * Pins how classify_load_failure maps an engine load error, given as a domain string and an
 * integer code, to an OutageReason, or to no reason when the failure is not a network outage, and
 * how offline_start_page turns each reason into a start page address. Domain strings come from
 * GLib's registered quark names, so the test and the classifier compare the same text. A code only
 * means something together with its domain, and the domain comparison is exact, case included.
 */
#include "navigation/load_failure.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quindo::navigation {
namespace {

// Short aliases keep the table one row per line; kNotOutage is an empty optional, meaning the
// failure is not treated as an outage.
constexpr auto kName = OutageReason::NameNotFound;
constexpr auto kNoAnswer = OutageReason::NoAnswer;
constexpr auto kSecure = OutageReason::SecureFailed;
const std::optional<OutageReason> kNotOutage;

// One row: the error's domain and code, the expected reason, and a label printed when the row
// fails.
struct FailureCase {
  std::string domain;
  int code;
  std::optional<OutageReason> reason;
  const char* what;
};

// Domains and codes are those the engine reports: GIO's own enums for the network stack, and the
// engine's documented values (network 300-399, policy 100-199, download 400-499).
TEST(ClassifyLoadFailure, NetworkFailuresAreOutagesAndOurOwnStopsAreNot) {
  // g_quark_to_string gives each GLib error domain's registered name, the same text the classifier
  // receives.
  const std::string io = g_quark_to_string(G_IO_ERROR);
  const std::string resolver = g_quark_to_string(G_RESOLVER_ERROR);
  const std::string tls = g_quark_to_string(G_TLS_ERROR);
  const FailureCase cases[] = {
      {io, G_IO_ERROR_CONNECTION_REFUSED, kNoAnswer, "server stopped"},
      {io, G_IO_ERROR_HOST_UNREACHABLE, kNoAnswer, "host unreachable"},
      {io, G_IO_ERROR_NETWORK_UNREACHABLE, kNoAnswer, "no route"},
      {io, G_IO_ERROR_TIMED_OUT, kNoAnswer, "timeout"},
      {io, G_IO_ERROR_CONNECTION_CLOSED, kNoAnswer, "reset by the server"},
      {io, G_IO_ERROR_PARTIAL_INPUT, kNoAnswer, "answer cut short"},
      {io, G_IO_ERROR_NOT_CONNECTED, kNoAnswer, "not connected"},
      {io, G_IO_ERROR_PROXY_FAILED, kNoAnswer, "proxy down"},
      {io, G_IO_ERROR_HOST_NOT_FOUND, kName, "host not found"},
      {resolver, G_RESOLVER_ERROR_NOT_FOUND, kName, "unknown name"},
      {resolver, G_RESOLVER_ERROR_TEMPORARY_FAILURE, kName, "no DNS server"},
      {resolver, G_RESOLVER_ERROR_INTERNAL, kName, "resolver fault"},
      {tls, G_TLS_ERROR_MISC, kSecure, "garbage instead of TLS"},
      {tls, G_TLS_ERROR_BAD_CERTIFICATE, kSecure, "refused certificate"},
      {tls, G_TLS_ERROR_NOT_TLS, kSecure, "plain text on a TLS port"},
      {tls, G_TLS_ERROR_HANDSHAKE, kSecure, "handshake"},
      {tls, G_TLS_ERROR_CERTIFICATE_REQUIRED, kSecure, "client certificate asked"},
      {tls, G_TLS_ERROR_EOF, kSecure, "closed during TLS"},
      {tls, G_TLS_ERROR_INAPPROPRIATE_FALLBACK, kSecure, "downgrade"},
      {"WebKitNetworkError", 300, kNoAnswer, "engine transport error"},
      // Not outages: stopped by the user, the engine or us.
      {io, G_IO_ERROR_CANCELLED, kNotOutage, "cancelled"},
      {io, G_IO_ERROR_FAILED, kNotOutage, "generic failure"},
      {io, G_IO_ERROR_NOT_FOUND, kNotOutage, "missing file"},
      {io, G_IO_ERROR_PERMISSION_DENIED, kNotOutage, "permission"},
      {tls, G_TLS_ERROR_UNAVAILABLE, kNotOutage, "no TLS support here"},
      {tls, G_TLS_ERROR_BAD_CERTIFICATE_PASSWORD, kNotOutage, "local certificate password"},
      {resolver, 3, kNotOutage, "unknown resolver code"},
      {"WebKitNetworkError", 302, kNotOutage, "engine cancellation"},
      {"WebKitNetworkError", 399, kNotOutage, "engine generic failure"},
      {"WebKitNetworkError", 301, kNotOutage, "unknown protocol"},
      {"WebKitNetworkError", 303, kNotOutage, "file does not exist"},
      {"WebKitPolicyError", 102, kNotOutage, "frame load interrupted by policy change (download)"},
      {"WebKitPolicyError", 100, kNotOutage, "cannot show MIME type"},
      {"WebKitPolicyError", 101, kNotOutage, "cannot show URI (navigation refused)"},
      {"WebKitPolicyError", 103, kNotOutage, "restricted port"},
      {"WebKitPolicyError", 199, kNotOutage, "policy failure"},
      {"WebKitDownloadError", 499, kNotOutage, "download network error"},
      {"WebKitDownloadError", 400, kNotOutage, "download cancelled"},
      {"WebKitDownloadError", 401, kNotOutage, "download destination"},
      // Codes that mean an outage in one domain mean nothing in another.
      {"WebKitPolicyError", G_IO_ERROR_CONNECTION_REFUSED, kNotOutage, "refused code, policy"},
      {"soup-session-error-quark", 0, kNotOutage, "garbled HTTP"},
      {"", G_IO_ERROR_CONNECTION_REFUSED, kNotOutage, "no domain"},
      {"G-IO-ERROR-QUARK", G_IO_ERROR_CONNECTION_REFUSED, kNotOutage, "domain case matters"},
  };
  // The optional results are compared as a whole, so a reason where none was expected, or the
  // reverse, fails with the row's label.
  for (const auto& c : cases) {
    EXPECT_EQ(classify_load_failure(c.domain, c.code), c.reason) << c.what;
  }
}

// Ties the classifier's domain constants to GLib's names, so a mismatch shows here rather than as
// every case quietly becoming not an outage.
TEST(ClassifyLoadFailure, DomainNamesAreTheEngines) {
  EXPECT_EQ(error_domain::kIo, g_quark_to_string(G_IO_ERROR));
  EXPECT_EQ(error_domain::kResolver, g_quark_to_string(G_RESOLVER_ERROR));
  EXPECT_EQ(error_domain::kTls, g_quark_to_string(G_TLS_ERROR));
}

TEST(OfflineStartPage, CarriesOneReasonTheStartPageKnows) {
  // Each of the three reasons maps to its own injoignable value on the same index.html.
  EXPECT_EQ(offline_start_page(OutageReason::NameNotFound), "index.html?injoignable=adresse");
  EXPECT_EQ(offline_start_page(OutageReason::NoAnswer), "index.html?injoignable=reseau");
  EXPECT_EQ(offline_start_page(OutageReason::SecureFailed), "index.html?injoignable=securite");
}

}  // namespace
}  // namespace quindo::navigation
