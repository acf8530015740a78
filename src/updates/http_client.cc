/*
 * Performs one blocking HTTPS GET through libcurl per call to http_get. A per-call Transfer record
 * is shared with two callbacks: on_body decides at the first chunk whether the status deserves a
 * body and enforces the size cap, while on_progress aborts when the received count stops moving
 * for the stall limit. The resolver's proxy text is translated before any option is set, and an
 * extra CA file is merged with the system bundle into an in-memory blob. The outcome is then
 * classified from libcurl's result code, the callbacks' flags and the response status.
 */
#include "updates/http_client.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "build_config.h"

namespace quindo::updates {
namespace {

// Deleters for unique_ptr, so the handle and header list are freed on every early return.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init must run once before any handle exists; call_once makes concurrent first
// callers wait for it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* handle = nullptr;
  std::chrono::milliseconds stall_limit{};
  // Starts at -1, so the first progress call, even reporting 0 bytes, counts as progress and
  // starts the stall timer.
  curl_off_t received = -1;
  std::chrono::steady_clock::time_point last_progress;
  std::size_t max_bytes = 0;
  bool started = false;
  bool keep_body = false;
  bool too_large = false;
  std::vector<std::uint8_t> body;
};

bool is_success(long status) {
  // 204 carries no content, so it is treated as not worth a body.
  return status >= 200 && status <= 299 && status != 204;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Headers are complete when the first body chunk arrives, so the status is read once here.
  if (!transfer->started) {
    transfer->started = true;
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    transfer->keep_body = is_success(status);
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // One allocation of the right size when the length is known keeps a single copy in memory.
    if (transfer->keep_body && announced > 0 &&
        static_cast<std::uint64_t>(announced) <= transfer->max_bytes) {
      transfer->body.reserve(static_cast<std::size_t>(announced));
    }
  }
  // Bodies of error statuses are not read: stopping here ends the transfer with the status known.
  if (!transfer->keep_body) return 0;
  // body.size() never exceeds max_bytes, so the subtraction cannot wrap: with a cap of 100, 90
  // bytes held and a chunk of 20, 20 > 10 marks the body too large; returning less than length
  // makes libcurl end with a write error.
  if (length > transfer->max_bytes - transfer->body.size()) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.insert(transfer->body.end(), data, data + length);
  return length;
}

// Called about once a second even when nothing arrives: ends the transfer when no byte has come
// in for the stall limit, from the start of the connection on.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  // Any change in the received count resets the timer.
  if (received != transfer->received) {
    transfer->received = received;
    transfer->last_progress = now;
    return 0;
  }
  // A nonzero return aborts the transfer, which http_get then reports as Transport.
  return now - transfer->last_progress >= transfer->stall_limit ? 1 : 0;
}

// The system's CA bundle followed by the extra CA file, as one PEM blob.
std::string ca_blob_with(const std::string& extra_ca_file, CURL* handle) {
  std::string blob;
  char* system_bundle = nullptr;
  // libcurl's default CA path; it may be null or empty, and those are skipped.
  curl_easy_getinfo(handle, CURLINFO_CAINFO, &system_bundle);
  for (const char* path : {static_cast<const char*>(system_bundle), extra_ca_file.c_str()}) {
    if (path == nullptr || *path == '\0') continue;
    std::ifstream in(path, std::ios::binary);
    // An unreadable file appends nothing; the newline keeps PEM blocks from different files apart.
    blob.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    blob += '\n';
  }
  return blob;
}

}  // namespace

std::optional<std::string> curl_proxy_for(std::string_view resolver_proxy) {
  // An empty proxy string makes libcurl connect directly.
  if (resolver_proxy.empty() || resolver_proxy == "direct://") return std::string();
  const std::size_t colon = resolver_proxy.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = resolver_proxy.substr(0, colon);
  const std::string_view rest = resolver_proxy.substr(colon);
  // GIO's socks5 hands the host name to the proxy, which is libcurl's socks5h.
  if (scheme == "socks5") return "socks5h" + std::string(rest);
  if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
      scheme == "socks") {
    return std::string(scheme == "socks" ? "socks5h" : scheme) + std::string(rest);
  }
  // Any other scheme leads http_get to give up before connecting.
  return std::nullopt;
}

std::string updater_user_agent() {
  return "quindo-updater/" + std::string(config::kVersion);
}

HttpResponse http_get(const HttpRequest& request) {
  init_curl_once();
  HttpResponse response;
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  // The default response means Transport with status 0.
  if (!handle) return response;
  CURL* h = handle.get();

  const std::string accept = "Accept: " + request.accept;
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept.c_str()));
  const std::string user_agent = updater_user_agent();
  Transfer transfer;
  transfer.handle = h;
  transfer.max_bytes = request.max_body_bytes;
  transfer.stall_limit = request.stall_limit;
  transfer.last_progress = std::chrono::steady_clock::now();
  const auto proxy = curl_proxy_for(request.proxy);
  if (!proxy) return response;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Both the first request and every redirect are limited to https; an http address fails inside
  // libcurl and ends as Transport.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Without this libcurl may use signals for timeouts, which does not mix with use on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The proxy the system's settings give for this address, as the web view uses; libcurl's own
  // reading of the environment is replaced by it.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  // Progress reporting must be on for the callback above to be called at all.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Refuses early when the server announces a larger length; on_body covers bodies whose length is
  // not announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  std::string ca_blob;
  curl_blob blob{};
  if (!request.extra_ca_file.empty()) {
    ca_blob = ca_blob_with(request.extra_ca_file, h);
    // With CURL_BLOB_NOCOPY libcurl keeps a pointer, so ca_blob and blob must outlive
    // curl_easy_perform; both are declared in this scope.
    blob = curl_blob{ca_blob.data(), ca_blob.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }

  const CURLcode result = curl_easy_perform(h);
  // Read even after a failure; it stays 0 when no response arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // Either cap counts as TooLarge, whatever the status.
  if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    response.outcome = HttpOutcome::TooLarge;
    return response;
  }
  // A write error with keep_body false means on_body stopped at a non-2xx status: a 404 ends here
  // as Completed with status 404 and an empty body.
  const bool stopped_on_status = result == CURLE_WRITE_ERROR && !transfer.keep_body;
  // Stalls, TLS and connection errors, or no status at all, remain Transport.
  if ((result != CURLE_OK && !stopped_on_status) || response.status == 0) return response;
  response.outcome = HttpOutcome::Completed;
  if (is_success(response.status)) response.body = std::move(transfer.body);
  return response;
}

}  // namespace quindo::updates
