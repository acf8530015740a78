#include "main/application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "bridge/caller_domain.h"
#include "build_config.h"
#include "common/embedded.h"
#include "messages/catalogue.h"
#include "navigation/download_path.h"
#include "navigation/load_failure.h"
#include "navigation/navigation_policy.h"
#include "platform/app_scheme.h"
#include "platform/autostart.h"
#include "platform/folders.h"
#include "platform/main_thread.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/proxy.h"
#include "platform/shell.h"
#include "platform/supervision.h"
#include "platform/tray_icon_theme.h"
#include "settings/reachability.h"
#include "settings/server_address.h"
#include "updates/package_install.h"

using quindo::navigation::choose_download_path;
using quindo::navigation::decide_media_capture;
using quindo::navigation::decide_navigation;
using quindo::navigation::decide_new_window;
using quindo::navigation::MediaRequest;
using quindo::navigation::NavigationAnswer;
using quindo::navigation::NewWindowAnswer;

namespace quindo {
namespace {

constexpr const char* kMainWindow = "main";
constexpr std::string_view kCloseTitle = "Quindo reste actif";
constexpr std::string_view kCloseBody =
    "Votre poste continue de sonner. Pour quitter, utilisez le menu de l'icône Quindo.";

std::string fill_bridge(std::string_view script) {
  std::string text(script);
  text = fill_placeholder(text, "__VERSION__", config::kVersion);
  return fill_placeholder(text, "__PLATFORM__", config::kPlatformWord);
}

// Test builds only (they trust a test CA): hooks that let the tests reach the update paths that a
// real network or a real crash would. Shipped builds ignore these variables.
std::optional<long> test_setting(const char* name) {
  if (config::kTestCaFile.empty()) return std::nullopt;
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  if (*end != '\0' || number <= 0) return std::nullopt;
  return number;
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace

Application::Application(bool start_hidden, std::vector<std::string> argv, int failure_fd)
    : start_hidden_(start_hidden),
      failure_fd_(failure_fd),
      argv_(std::move(argv)),
      exe_(own_executable()) {}

Application::~Application() {
  if (after_answer_source_ != 0) g_source_remove(after_answer_source_);
}

bool Application::setup(GtkApplication* app, GDBusConnection* bus, std::string* error) {
  bus_ = bus;
  // 0. Finish or undo an interrupted update before anything else reads the bundle.
  const auto bundle = updates::bundle_dir_of(exe_);
  if (bundle && updates::settle_bundle(*bundle) != updates::StartAction::Continue) {
    exec_bundle_program(*bundle);  // returns only when that program cannot be started
  }
  // First, so the daemon's capabilities are usually known before anything is shown.
  notifier_ = std::make_unique<platform::Notifier>(bus, [this](const std::string& token) {
    if (window_) window_->bring_forward(token);
  });
  // 1. Settings from the per-user configuration folder.
  const std::filesystem::path config_dir = platform::app_config_dir();
  if (config_dir.empty()) {
    *error = "dossier de configuration introuvable";
    return false;
  }
  const std::filesystem::path settings_path = config_dir / "settings.json";
  // 2. The application state.
  state_ = std::make_unique<AppState>(settings_path, load_settings(settings_path),
                                      [] { return platform::system_first_language(); });
  std::string authority_error;
  auto authority = PermissionAuthority::from_config(embedded::config_permissions_json,
                                                    {embedded::config_start_page_capability_json},
                                                    &authority_error);
  if (!authority) {
    *error = "configuration des permissions invalide: " + authority_error;
    return false;
  }
  authority_ = std::make_unique<PermissionAuthority>(std::move(*authority));
  commands_ = std::make_unique<DesktopCommands>(*state_, *authority_, *this);

  // 3. Start with the computer, switched on once.
  first_start_autostart();
  // 4. The current server's pages may call the service commands from the start.
  commands_->grant_server_origin(current_server_address(*state_));
  // 5. Initial check state of the start-at-login item.
  const bool autostart_on = platform::autostart_is_enabled().value_or(false);
  // 6 and 7. Tray menu and icon.
  if (!build_tray(autostart_on, error)) return false;

  // 8. The main window on the start page.
  WebKitWebContext* context = webkit_web_context_get_default();
  platform::register_app_scheme(context);
  platform::register_ipc_scheme(context,
                                [this](const platform::IpcRequest& r, platform::IpcReply reply) {
                                  handle_ipc(r, std::move(reply));
                                });
  const std::string data_dir = platform::app_data_dir() / "web";
  const std::string cache_dir = platform::app_cache_dir() / "web";
  session_ = platform::adopt(webkit_network_session_new(data_dir.c_str(), cache_dir.c_str()));
  platform::MainWindowConfig window_config;
  window_config.title = std::string(config::kProductName);
  window_config.first_address = std::string(platform::kAppOrigin) + "/index.html";
  window_config.invoke_script = std::string(embedded::invoke_js);
  window_config.init_script = fill_bridge(embedded::bridge_js);
  window_config.channel_script = std::string(embedded::ipc_world_js);
  window_config.visible = !start_hidden_;
  window_config.likely_service_address =
      address_text(current_server_address(*state_)) + "/connexion";
  std::string window_error;
  window_ = platform::MainWindow::create(app, session_.get(), window_config, window_hooks(),
                                         &window_error);
  if (!window_) {
    *error = window_error;
    return false;
  }
  platform::report_window_state(window_->window());

  // After a suspend or a network loss, a start page waiting out its countdown checks at once.
  reach_ = platform::ReachEvents::start([this] {
    if (window_) window_->retry_start_page();
  });

  // 9. Periodic update checks.
  update_context_ = std::unique_ptr<updates::UpdateFlowContext>(new updates::UpdateFlowContext{
      .server_address_text = [this] { return address_text(current_server_address(*state_)); },
      .translate = [this](std::string_view t) { return translate(*state_, t); },
      .show_notification = [this](const std::string& t,
                                  const std::string& b) { commands_->show_notification(t, b); },
      .set_update_label =
          [this](const std::string& text) {
            if (auto id = state_->update_item.get()) set_menu_label(*id, text);
          },
      .restart = [this] { restart(); },
      .bundle_dir = [this] { return updates::bundle_dir_of(exe_); },
      .pending = state_->pending_update,
      .running_version = std::string(config::kVersion),
      .public_key = std::string(config::kUpdatePublicKey),
      .bundle_name = std::nullopt,
      .extra_ca_file = std::string(config::kTestCaFile),
      .can_update_itself =
          [this] {
            const auto dir = updates::bundle_dir_of(exe_);
            return dir && updates::can_replace_bundle(*dir);
          },
      .proxies_for = [](const std::string& url) { return platform::system_proxies_for(url); },
  });
  if (const auto seconds = test_setting("QUINDO_TEST_STALL_SECONDS")) {
    update_context_->stall_limit = std::chrono::seconds(*seconds);
  }
  if (const auto step = test_setting("QUINDO_TEST_INSTALL_STOP")) {
    update_context_->install_options.stop_after = static_cast<int>(*step);
  }
  updates::start_periodic_update_thread(
      [this] { updates::check_for_update(false, *update_context_); });
  // This version has completed a start: the one it replaced is no longer needed.
  if (bundle) updates::confirm_bundle(*bundle);
  return true;
}

void Application::reopen(const std::string& activation_token) {
  if (window_) window_->bring_forward(activation_token);
}

bool Application::build_tray(bool autostart_on, std::string* error) {
  using Entry = platform::TrayMenuEntry;
  const auto label = [this](std::string_view french) { return translate(*state_, french); };
  std::vector<Entry> entries = {
      {Entry::Kind::Item, "open", label("Ouvrir Quindo"), false},
      {Entry::Kind::Separator, "", "", false},
      {Entry::Kind::Check, "autostart", label("Lancer au démarrage de l'ordinateur"), autostart_on},
      {Entry::Kind::Item, "reload", label("Recharger"), false},
      {Entry::Kind::Item, "server", label("Adresse du serveur…"), false},
      {Entry::Kind::Item, "update", label("Rechercher une mise à jour"), false},
      {Entry::Kind::Separator, "", "", false},
      {Entry::Kind::Item, "quit", label("Quitter Quindo"), false},
  };
  // The pixmap shows on dark and light panels alike; hosts that recolour symbolic icons take
  // the installed one instead.
  platform::TrayImage image;
  image.pixmap_png = embedded::tray_icon_png;
  const std::string icon_name = std::string(config::kIdentifier) + "-tray-symbolic";
  if (auto theme = platform::find_icon_theme_path(icon_name, exe_)) {
    image.icon_name = icon_name;
    image.theme_path = theme->string();
  }
  std::string tray_error;
  tray_ = platform::StatusTray::create(
      bus_, "quindo", config::kProductName, image, std::move(entries),
      [this](const std::string& id) { handle_menu(id); }, &tray_error);
  if (!tray_) {
    *error = "icône de la barre d'état impossible: " + tray_error;
    return false;
  }
  state_->relabel.set({{"open", "Ouvrir Quindo"},
                       {"reload", "Recharger"},
                       {"server", "Adresse du serveur…"},
                       {"quit", "Quitter Quindo"}});
  state_->autostart_item.set("autostart");
  state_->update_item.set("update");
  return true;
}

platform::MainWindowHooks Application::window_hooks() {
  platform::MainWindowHooks hooks;
  hooks.allow_navigation = [this](const std::string& address) {
    const auto decision = decide_navigation(address, trusted_origins(*state_));
    if (decision.open_externally)
      platform::open_with_default_application(*decision.open_externally);
    return decision.answer == NavigationAnswer::Allow;
  };
  hooks.allow_new_window = [this](const std::string& address) {
    const auto decision = decide_new_window(address, trusted_origins(*state_));
    if (decision.open_externally)
      platform::open_with_default_application(*decision.open_externally);
    return decision.answer == NewWindowAnswer::Allow;
  };
  hooks.decide_media = [this](const MediaRequest& request, std::optional<std::string> top) {
    const std::string server_origin = origin_text(current_server_address(*state_));
    std::optional<std::string_view> top_view;
    if (top) top_view = *top;
    return decide_media_capture(request, top_view, server_origin);
  };
  hooks.media_prompt =
      [this](const std::optional<std::string>& top) -> std::optional<platform::PromptTexts> {
    std::optional<std::string_view> address;
    if (top) address = *top;
    const std::optional<std::string> origin = navigation::capture_requester(address);
    if (!origin) return std::nullopt;
    const auto text = [this](std::string_view french) { return translate(*state_, french); };
    return platform::PromptTexts{
        .title = text("Partage d'écran"),
        .body = fill_placeholder(text("{origin} demande à voir votre écran."), "{origin}", *origin),
        .allow = text("Autoriser"),
        .deny = text("Refuser"),
    };
  };
  hooks.download_destination = [](const std::string& address,
                                  const std::string& suggested) -> std::optional<std::string> {
    const auto folder = platform::downloads_dir();
    if (!folder) return std::nullopt;
    auto path = choose_download_path(folder->path, suggested, address);
    if (!path) return std::nullopt;
    return path->string();
  };
  hooks.download_finished = [this](bool success, const std::string& destination) {
    // In the temporary folder the file is its owner's alone, whatever the umask gave it.
    if (success && !destination.empty()) {
      const auto folder = platform::downloads_dir();
      if (folder && folder->temporary &&
          std::filesystem::path(destination).parent_path() == folder->path) {
        ::chmod(destination.c_str(), 0600);
      }
    }
    if (success) {
      commands_->show_notification(
          translate(*state_, "Téléchargement terminé"),
          translate(*state_, "Le fichier est dans votre dossier Téléchargements."));
    } else {
      commands_->show_notification(translate(*state_, "Téléchargement interrompu"),
                                   translate(*state_, "Le fichier n'a pas pu être enregistré."));
    }
  };
  hooks.close_requested = [this] { handle_close(); };
  // A dead web process would stop the extension from ringing: come back through the start page,
  // without showing a window the user had closed.
  hooks.web_process_ended = [this] { reload_after_crash(); };
  // A server that stops answering must not strand the window on the engine's error page: the start
  // page shows why, counts down before its first check (so a server that accepts connections but
  // fails every load bounces no faster than that) and opens the service once it answers.
  hooks.replace_failed_load = [](const std::string& domain,
                                 int code) -> std::optional<std::string> {
    const auto reason = navigation::classify_load_failure(domain, code);
    if (!reason) return std::nullopt;
    return std::string(platform::kAppOrigin) + "/" + navigation::offline_start_page(*reason);
  };
  return hooks;
}

// A dead web process would stop the extension from ringing: come back through the start page,
// without showing a window the user had closed; a page that keeps crashing is retried less often.
void Application::reload_after_crash() {
  if (reload_pending_) return;
  reload_pending_ = true;
  const auto pause = reload_backoff_.after_crash(navigation::ReloadBackoff::Clock::now());
  platform::run_on_main_after(pause, [this] {
    reload_pending_ = false;
    reload_backoff_.reloaded(navigation::ReloadBackoff::Clock::now());
    if (window_) window_->open_start_page(std::string(platform::kAppOrigin) + "/index.html");
  });
}

void Application::handle_ipc(const platform::IpcRequest& request, platform::IpcReply reply) {
  if (request.method != "POST") return reply(false, "method not allowed");
  if (!request.origin || request.origin->empty() || *request.origin == "null") {
    return reply(false, "caller without origin");
  }
  if (!window_ || !window_->owns_view(request.view)) return reply(false, "not allowed");
  // A document that widened its domain may be driven by a frame of another origin.
  if (!request.document_domain ||
      !document_domain_is_own_host(*request.origin, *request.document_domain)) {
    return reply(false, "not allowed");
  }
  Caller caller;
  caller.window = kMainWindow;
  caller.origin = *request.origin;
  caller.local = caller.origin == platform::kAppOrigin;
  if (request.body_too_large) return reply(false, "request too large");
  if (!authority_->knows_command(request.command)) return reply(false, "unknown command");
  if (!authority_->allows(caller, request.command)) return reply(false, "not allowed");
  auto decoded = decode_ipc_call(request.command, request.body);
  if (auto* refusal = std::get_if<IpcRefusal>(&decoded)) return reply(false, refusal->message);
  commands_->run(std::get<CommandCall>(decoded), std::move(reply));
}

void Application::handle_menu(const std::string& id) {
  if (id == "open") {
    bring_forward();
  } else if (id == "autostart") {
    toggle_autostart();
  } else if (id == "reload") {
    open_start_page("index.html");
  } else if (id == "server") {
    open_start_page("index.html?reglages=1");
  } else if (id == "update") {
    const bool waiting = state_->pending_update.with(
        [](const std::optional<updates::PendingUpdate>& p) { return p.has_value(); });
    if (waiting) {
      updates::install_pending_update(*update_context_);
    } else {
      start_manual_update_check();
    }
  } else if (id == "quit") {
    platform::quit_shell();
  }
}

void Application::start_manual_update_check() {
  try {
    std::thread([this] { updates::check_for_update(true, *update_context_); }).detach();
  } catch (const std::system_error&) {
    // No thread could be started: the click does nothing, as a failed check would show nothing.
  }
}

void Application::handle_close() {
  const bool shown = state_->settings.with([](const Settings& s) { return s.close_notice_shown; });
  if (shown) return;
  state_->settings.with([](Settings& s) { s.close_notice_shown = true; });
  save_settings(*state_);
  commands_->show_notification(translate(*state_, kCloseTitle), translate(*state_, kCloseBody));
}

void Application::open_start_page(const std::string& path) {
  if (window_) window_->open_start_page(std::string(platform::kAppOrigin) + "/" + path);
  bring_forward();
}

void Application::first_start_autostart() {
  const bool done =
      state_->settings.with([](const Settings& s) { return s.autostart_initialized; });
  if (done) return;
  platform::autostart_enable(exe_);
  state_->settings.with([](Settings& s) { s.autostart_initialized = true; });
  save_settings(*state_);
}

void Application::toggle_autostart() {
  const std::optional<bool> enabled = platform::autostart_is_enabled();
  bool target = true;
  if (enabled && *enabled) {
    platform::autostart_disable();
    target = false;
  } else {
    platform::autostart_enable(exe_);
  }
  const bool shown = platform::autostart_is_enabled().value_or(target);
  state_->autostart_item.with([&](const std::optional<std::string>& id) {
    if (id && tray_) tray_->set_checked(*id, shown);
  });
}

void Application::restart() {
  if (auto bundle = updates::bundle_dir_of(exe_)) exec_bundle_program(*bundle);
}

void Application::exec_bundle_program(const std::filesystem::path& bundle) {
  const std::string exe = (bundle / "bin" / "quindo").string();
  std::vector<char*> args;
  for (const auto& a : argv_) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The new program gets the standard error we were started with, for its start-up failure line.
  if (failure_fd_ >= 0) dup2(failure_fd_, STDERR_FILENO);
  // Our D-Bus connection closes with exec, freeing the application name for the new process,
  // which waits for that before claiming it.
  platform::mark_restart();
  execv(exe.c_str(), args.data());
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);  // exec failed: silent again
  if (null_fd >= 0) {
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
  }
}

// Desktop facilities.

void Application::notify(const std::string& title, const std::string& body, NotificationKind kind) {
  if (notifier_) notifier_->send(kind, title, body, translate(*state_, "Ouvrir Quindo"));
}

void Application::bring_forward() {
  if (window_) window_->bring_forward();
}

void Application::request_attention(bool critical) {
  if (window_) window_->request_attention(critical);
}

// An answer leaves through the engine's reads of its body, on the main loop at a higher priority
// than idle: work queued here runs after them, one frame later, so that a burst of calls costs
// one pass over the bus instead of one per call.
void Application::after_answer(std::function<void()> work) {
  constexpr guint kFrameMs = 16;
  after_answer_.push_back(std::move(work));
  if (after_answer_source_ != 0) return;
  after_answer_source_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, kFrameMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Application*>(data);
        self->after_answer_source_ = 0;
        std::vector<std::function<void()>> work;
        work.swap(self->after_answer_);
        for (auto& w : work) w();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void Application::set_tray_tooltip(const std::string& text) {
  if (tray_) tray_->set_tooltip(text);
}

void Application::set_tray_title(const std::optional<std::string>& title) {
  if (tray_) tray_->set_title(title);
}

void Application::set_badge(std::optional<std::uint32_t> count) {
  platform::emit_launcher_badge(bus_, count);
}

void Application::set_menu_label(const std::string& id, const std::string& text) {
  if (tray_) tray_->set_label(id, text);
}

void Application::check_reachability(std::string address,
                                     std::function<void(std::optional<std::string>)> done) {
  quindo::check_reachability(
      std::move(address), [](std::function<void()> work) { platform::run_on_main(std::move(work)); },
      [this, done = std::move(done)](std::optional<std::string> error) {
        if (error && window_) window_->drop_unshown_service();
        done(std::move(error));
      });
}

}  // namespace quindo
