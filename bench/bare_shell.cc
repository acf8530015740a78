// The floor of the benchmarks: the least a GTK 4 + WebKitGTK 6.0 window can be while showing a
// page. Loads the address it is given; optionally answers fetches to bench://localhost/ from C++
// (the plain custom-scheme round trip).
//
//   bare-shell [--software] [--scheme] [--hidden] ADDRESS
//
// --software is its cheapest mode without a GPU: no GL at all, neither for the web view's
// compositing nor for GTK's drawing of the window (cairo instead). --hidden loads the page in a
// window that is never shown (the start at login).
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <cstring>
#include <string>

namespace {

struct Options {
  bool software = false;
  bool scheme = false;
  bool hidden = false;
  std::string address;
};

Options options;

// Answers every bench: request with a small JSON body, readable by the calling page.
void answer_bench(WebKitURISchemeRequest* request, gpointer) {
  static const char kBody[] = "{\"ok\":true,\"value\":{\"version\":\"1.0.0\"}}";
  GInputStream* stream = g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kBody - 1);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void activate(GtkApplication* app, gpointer) {
  if (options.scheme) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", answer_bench, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  }
  WebKitSettings* settings = webkit_settings_new();
  if (options.software) {
    g_object_set_data_full(G_OBJECT(gdk_display_get_default()), "gsk-renderer", g_strdup("cairo"),
                           g_free);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  g_object_unref(settings);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.address.c_str());
  if (!options.hidden) gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--software") == 0) {
      options.software = true;
    } else if (std::strcmp(argv[i], "--scheme") == 0) {
      options.scheme = true;
    } else if (std::strcmp(argv[i], "--hidden") == 0) {
      options.hidden = true;
    } else {
      options.address = argv[i];
    }
  }
  if (options.address.empty()) return 2;
  GtkApplication* app = gtk_application_new("org.example.BareShell", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  // A hidden window does not keep an application alive by itself.
  if (options.hidden) g_application_hold(G_APPLICATION(app));
  char* program[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, program);
  g_object_unref(app);
  return status;
}
