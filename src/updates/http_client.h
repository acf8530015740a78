// HTTPS GET requests for the updater through libcurl: https only, bounded bodies, no time limit
// but a floor on progress.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindo::updates {

struct HttpRequest {
  std::string url;
  std::string accept;  // the Accept header's value
  std::size_t max_body_bytes = 0;
  // An extra CA file trusted besides the system's store (test builds); empty for none.
  std::string extra_ca_file;
  // The request is abandoned when no byte has arrived for this long (a slow transfer that moves
  // goes on, however long it takes).
  std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
  // The proxy as the system's resolver names it ("http://host:port", "socks5://host:port"); empty
  // or "direct://" for a direct connection.
  std::string proxy{};
};

enum class HttpOutcome {
  Completed,  // a status was received; for 2xx the whole body was read
  Transport,  // no connection, TLS failure, connection lost, stalled, not https, bad address
  TooLarge,   // the body exceeds max_body_bytes
};

struct HttpResponse {
  HttpOutcome outcome = HttpOutcome::Transport;
  long status = 0;
  // Only kept for statuses 200 to 299 other than 204; other bodies are not read.
  std::vector<std::uint8_t> body;
};

// The User-Agent of every update request: the update facility's name and version.
std::string updater_user_agent();

// The proxy text libcurl takes for one the system's resolver names: "" for a direct connection,
// nullopt for a kind libcurl cannot use.
std::optional<std::string> curl_proxy_for(std::string_view resolver_proxy);

// Blocking; safe on any thread. Redirects (at most 5) are followed to https addresses only.
HttpResponse http_get(const HttpRequest& request);

}  // namespace quindo::updates
