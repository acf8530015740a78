/*
 * Carries calls from page script to the desktop side over the ipc scheme. A request is screened on
 * its Content-Type, which must carry this run's secret token. Matching requests have their body
 * read and go, with method, Origin, command and document domain, to the registered handler. The
 * handler answers through a one-shot reply, and respond turns that answer into a response the
 * calling origin may read.
 */
#include "platform/ipc_scheme.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string_view>

#include "bridge/ipc_call.h"
#include "platform/gobject_ptr.h"

namespace quindo::platform {
namespace {

constexpr std::string_view kPrefix = "ipc://localhost/";
constexpr std::string_view kTokenPlaceholder = "__QUINDO_CHANNEL_TOKEN__";

// 128 random bits, fixed for the run. A safelisted Content-Type parameter carries it, so the
// channel's requests need no preflight.
const std::string& channel_content_type() {
  // Built once on first use; every later call, with_channel_token included, sees the same token.
  static const std::string type = [] {
    std::random_device random;
    char token[33];
    // Each draw is printed as eight hex digits; four of them fill the 32 characters, and the 33rd
    // byte holds the terminator.
    std::snprintf(token, sizeof token, "%08x%08x%08x%08x", random(), random(), random(), random());
    return "text/plain;channel=" + std::string(token);
  }();
  return type;
}

void respond(WebKitURISchemeRequest* request, const std::optional<std::string>& origin, bool ok,
             const std::string& payload) {
  // g_bytes_new copies the payload and the stream takes its own reference, so dropping ours here
  // leaves the data alive for the response.
  GBytes* bytes = g_bytes_new(payload.data(), payload.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(payload.size()));
  webkit_uri_scheme_response_set_status(response, ok ? 200 : 400, ok ? "OK" : "Refused");
  webkit_uri_scheme_response_set_content_type(
      response, ok ? "application/json" : "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type",
                              ok ? "application/json" : "text/plain; charset=utf-8");
  // Lets the calling frame read the answer; the decision was already made on this origin.
  if (origin && !origin->empty() && *origin != "null") {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin->c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// The "domain" parameter of the query, percent-decoded; nullopt when absent or not decodable.
std::optional<std::string> domain_parameter(std::string_view query) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // Only the first pair that starts with domain= counts. For example, "a=1&domain=ex%2Eorg"
    // gives "ex.org", and an escape that cannot be decoded gives nullopt.
    if (pair.starts_with("domain=")) {
      const std::string raw(pair.substr(7));
      g_autofree char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
      if (!decoded) return std::nullopt;
      return std::string(decoded);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Reads at most kMaxIpcBody + 1 bytes, enough to tell an oversized body.
std::string read_body(WebKitURISchemeRequest* request, bool* too_large) {
  *too_large = false;
  // The caller owns the returned stream.
  g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return {};
  std::string body;
  char chunk[8192];
  // Reading stops once the body passes the limit. A longer body ends with too_large set and
  // exactly kMaxIpcBody plus one bytes kept.
  while (body.size() <= kMaxIpcBody) {
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.append(chunk, static_cast<std::size_t>(n));
  }
  if (body.size() > kMaxIpcBody) {
    *too_large = true;
    body.resize(kMaxIpcBody + 1);
  }
  return body;
}

void handle(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handler = *static_cast<IpcHandler*>(data);
  IpcRequest ipc;
  ipc.view = webkit_uri_scheme_request_get_web_view(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  ipc.method = method ? method : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) ipc.origin = origin;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri && std::string_view(uri).starts_with(kPrefix)) {
    std::string_view rest = std::string_view(uri).substr(kPrefix.size());
    rest = rest.substr(0, rest.find('#'));
    const std::size_t query = rest.find('?');
    ipc.command = std::string(rest.substr(0, query));
    if (query != std::string_view::npos)
      ipc.document_domain = domain_parameter(rest.substr(query + 1));
  }
  // A request built by page script (a direct fetch) may hold a Blob or a File, and asking the
  // engine for such a body ends the process: it is answered from its headers alone.
  const char* type = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    type = soup_message_headers_get_one(headers, "Content-Type");
  }
  // Only an exact match of the whole header counts; anything else is refused without touching the
  // body.
  if (!type || type != channel_content_type()) {
    // The same first refusals as the desktop side would give, then the channel's own.
    const bool no_origin = !ipc.origin || ipc.origin->empty() || *ipc.origin == "null";
    const char* refusal = "not allowed";
    // A wrong method is reported first, then a missing or "null" Origin, then the generic refusal.
    if (ipc.method != "POST") {
      refusal = "method not allowed";
    } else if (no_origin) {
      refusal = "caller without origin";
    }
    respond(request, ipc.origin, false, refusal);
    return;
  }
  ipc.body = read_body(request, &ipc.body_too_large);

  // The extra reference keeps the request valid until the handler replies, which may be after
  // handle has returned.
  auto held = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(retain(request));
  auto answered = std::make_shared<bool>(false);
  const std::optional<std::string> origin = ipc.origin;
  handler(ipc, [held, answered, origin](bool ok, const std::string& payload) {
    // The shared flag turns every call after the first into a no-op, so a handler that replies
    // twice still sends one response.
    if (*answered) return;
    *answered = true;
    respond(held->get(), origin, ok, payload);
  });
}

}  // namespace

std::string with_channel_token(std::string_view channel_script) {
  std::string script(channel_script);
  // The token is the text after the first '=', that is, after "channel=".
  const std::string token = channel_content_type().substr(channel_content_type().find('=') + 1);
  for (std::size_t at = script.find(kTokenPlaceholder); at != std::string::npos;
       at = script.find(kTokenPlaceholder, at + token.size())) {
    script.replace(at, kTokenPlaceholder.size(), token);
  }
  return script;
}

void register_ipc_scheme(WebKitWebContext* context, IpcHandler handler) {
  // The handler lives on the heap for as long as the context keeps the scheme; the destroy
  // callback deletes it.
  auto* owned = new IpcHandler(std::move(handler));
  webkit_web_context_register_uri_scheme(context, "ipc", handle, owned,
                                         [](gpointer p) { delete static_cast<IpcHandler*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marked secure and CORS-enabled, so the engine applies CORS to requests on it, and respond's
  // Access-Control-Allow-Origin grants the caller's own origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
}

}  // namespace quindo::platform
