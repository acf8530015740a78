// HTTPS GET requests for the updater through libcurl: https only, bounded bodies, no time limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quindo::updates {

struct HttpRequest {
  std::string url;
  std::string accept;  // the Accept header's value
  std::size_t max_body_bytes = 0;
  // An extra CA file trusted besides the system's store (test builds); empty for none.
  std::string extra_ca_file;
};

enum class HttpOutcome {
  Completed,  // a status was received; for 2xx the whole body was read
  Transport,  // no connection, TLS failure, connection lost, not https, bad address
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

// Blocking; safe on any thread. Redirects (at most 5) are followed to https addresses only.
HttpResponse http_get(const HttpRequest& request);

}  // namespace quindo::updates
