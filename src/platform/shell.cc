#include "platform/shell.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include <array>
#include <vector>

#include "platform/supervision.h"
#include "supervisor/journal.h"

namespace quindo::platform {
namespace {

struct ShellRun {
  ShellCallbacks callbacks;
  std::string failure;
  bool activated_once = false;
  GtkApplication* app = nullptr;
  // The token our own launcher gave us: handed to the running instance by a second launch.
  std::string launch_token;
  // The token of the activation being delivered (platform data), until `activate` has run.
  std::string incoming_token;
};

ShellRun* g_run = nullptr;

// A GtkApplication that carries activation tokens both ways. GTK 4.8 knows only the X11
// "desktop-startup-id", and only when DESKTOP_STARTUP_ID was set; Wayland launchers pass
// XDG_ACTIVATION_TOKEN and "activation-token".
struct QuindoApplication {
  GtkApplication parent_instance;
};
struct QuindoApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(QuindoApplication, quindo_application, GTK_TYPE_APPLICATION)

void quindo_application_before_emit(GApplication* app, GVariant* platform_data) {
  G_APPLICATION_CLASS(quindo_application_parent_class)->before_emit(app, platform_data);
  if (!g_run) return;
  const char* token = nullptr;
  if (!g_variant_lookup(platform_data, "activation-token", "&s", &token)) {
    g_variant_lookup(platform_data, "desktop-startup-id", "&s", &token);
  }
  g_run->incoming_token = token && g_utf8_validate(token, -1, nullptr) ? token : "";
}

void quindo_application_after_emit(GApplication* app, GVariant* platform_data) {
  if (g_run) g_run->incoming_token.clear();
  G_APPLICATION_CLASS(quindo_application_parent_class)->after_emit(app, platform_data);
}

void quindo_application_add_platform_data(GApplication*, GVariantBuilder* builder) {
  // Not chained up: GTK's own would add a second "desktop-startup-id".
  if (!g_run || g_run->launch_token.empty()) return;
  const char* token = g_run->launch_token.c_str();
  g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token));
  g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(token));
}

void quindo_application_class_init(QuindoApplicationClass* klass) {
  GApplicationClass* app_class = G_APPLICATION_CLASS(klass);
  app_class->before_emit = quindo_application_before_emit;
  app_class->after_emit = quindo_application_after_emit;
  app_class->add_platform_data = quindo_application_add_platform_data;
}

void quindo_application_init(QuindoApplication*) {}

// The launcher's token, taken out of the environment so that nothing we start inherits it.
std::string take_launch_token() {
  std::string token;
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = g_getenv(name);
    if (token.empty() && value && *value && g_utf8_validate(value, -1, nullptr)) token = value;
  }
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  // DESKTOP_STARTUP_ID stays for GTK, which reads and clears it itself.
  return token;
}

void on_startup(GApplication* application, gpointer data) {
  auto* run = static_cast<ShellRun*>(data);
  // The tray keeps the program alive while the window is hidden.
  g_application_hold(application);
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  if (!bus) {
    run->failure = "bus de session injoignable";
    g_application_quit(application);
    return;
  }
  std::string error;
  if (!run->callbacks.setup(GTK_APPLICATION(application), bus, &error)) {
    run->failure = error.empty() ? "échec de la préparation" : error;
    g_application_quit(application);
  }
}

void on_activate(GApplication*, gpointer data) {
  auto* run = static_cast<ShellRun*>(data);
  // The first activation is our own start; later ones come from another launch or the launcher.
  if (!run->activated_once) {
    run->activated_once = true;
    return;
  }
  if (run->failure.empty() && run->callbacks.reopen) run->callbacks.reopen(run->incoming_token);
}

// Fatal and critical messages, ours and the libraries', go to the journal under the program's
// name; everything else, and everything when no journal runs, is dropped. Never stderr.
GLogWriterOutput journal_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if (!journal_keeps(level)) return G_LOG_WRITER_HANDLED;
  std::vector<GLogField> with_identifier(fields, fields + count);
  bool named = false;
  for (const GLogField& f : with_identifier) {
    if (g_strcmp0(f.key, "SYSLOG_IDENTIFIER") == 0) named = true;
  }
  if (!named) {
    with_identifier.push_back({"SYSLOG_IDENTIFIER", supervisor::kJournalIdentifier, -1});
  }
  g_log_writer_journald(level, with_identifier.data(), with_identifier.size(), nullptr);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

bool journal_keeps(GLogLevelFlags level) {
  return (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0;
}

void route_library_logging() {
  // Messages of the old API reach the writer through GLib's default handler.
  g_log_set_writer_func(journal_log, nullptr, nullptr);
  g_set_printerr_handler([](const gchar*) {});
}

int run_shell(const std::string& app_id, ShellCallbacks callbacks, std::string* failure) {
  // The X11 window class: docks match the window to its desktop entry by it.
  g_set_prgname(app_id.c_str());
  const std::string launch_token = take_launch_token();
  if (!gtk_init_check()) {
    *failure = "aucun affichage disponible";
    return 1;
  }
#ifdef GDK_WINDOWING_WAYLAND
  // Our first window's focus request then uses the launcher's token, as X11 does by itself.
  if (GdkDisplay* display = gdk_display_get_default();
      !launch_token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, launch_token.c_str());
  }
#endif
  g_autoptr(GError) bus_error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  if (!bus) {
    *failure = std::string("bus de session injoignable: ") +
               (bus_error ? bus_error->message : "raison inconnue");
    return 1;
  }
  wait_for_ended_instance(bus, app_id);

  ShellRun run;
  run.callbacks = std::move(callbacks);
  run.launch_token = launch_token;
  g_autoptr(GtkApplication) app =
      GTK_APPLICATION(g_object_new(quindo_application_get_type(), "application-id", app_id.c_str(),
                                   "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr));
  run.app = app;
  g_run = &run;
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &run);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &run);

  g_autoptr(GError) register_error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &register_error)) {
    *failure = std::string("enregistrement impossible: ") +
               (register_error ? register_error->message : "raison inconnue");
    g_run = nullptr;
    return 1;
  }
  // Arguments were read by the caller; the application itself takes none, so a second launch with
  // any arguments simply activates the running instance.
  char* argv0[] = {const_cast<char*>("quindo"), nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, argv0);
  g_run = nullptr;
  if (!run.failure.empty()) {
    *failure = run.failure;
    return 1;
  }
  return status;
}

void quit_shell() {
  if (g_run && g_run->app) g_application_quit(G_APPLICATION(g_run->app));
}

}  // namespace quindo::platform
