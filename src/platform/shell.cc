#include "platform/shell.h"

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
};

ShellRun* g_run = nullptr;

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
  if (run->failure.empty() && run->callbacks.reopen) run->callbacks.reopen();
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
  if (!gtk_init_check()) {
    *failure = "aucun affichage disponible";
    return 1;
  }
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
  g_autoptr(GtkApplication) app = gtk_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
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
