/*
 * Serves the start page's files from bytes built into the program, under the app scheme.
 * register_app_scheme installs serve as the scheme's handler and marks the scheme secure. serve
 * looks the request path up in kFiles and answers with those bytes plus fixed security headers, or
 * with a not-found error.
 */
#include "platform/app_scheme.h"

#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "build_config.h"
#include "common/embedded.h"

namespace quindo::platform {
namespace {

// One servable file: the exact path it answers to, a pointer to its built-in bytes, and the type
// sent with it.
struct AppFile {
  std::string_view path;
  const std::string_view* bytes;
  const char* content_type;
};

const AppFile kFiles[] = {
    {"/index.html", &embedded::ui_index_html, "text/html"},
    {"/app.js", &embedded::ui_app_js, "text/javascript"},
    {"/app.css", &embedded::ui_app_css, "text/css"},
    {"/logo.svg", &embedded::ui_logo_svg, "image/svg+xml"},
};

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string_view prefix = "quindo://localhost/";
  const AppFile* file = nullptr;
  // Only addresses under the app origin's localhost prefix are looked up. Any other path,
  // including a bare "/", ends in the not-found error.
  if (uri && std::string_view(uri).starts_with(prefix) && path) {
    for (const auto& f : kFiles) {
      if (f.path == path) file = &f;
    }
  }
  if (!file) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The bytes are static: the stream borrows them without a copy.
  g_autoptr(GInputStream) stream =
      g_memory_input_stream_new_from_data(file->bytes->data(), file->bytes->size(), nullptr);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes->size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, file->content_type);
  // The Content-Security-Policy comes from the build configuration. nosniff keeps the engine from
  // guessing a type other than the one given, and no-store keeps the files out of the cache.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string csp(config::kContentSecurityPolicy);
  // With headers set, the engine reads the type from them rather than from the response.
  soup_message_headers_append(headers, "Content-Type", file->content_type);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
}

}  // namespace quindo::platform
