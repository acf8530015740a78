/*
 * Carries out desktop commands that are already decoded and permitted, turning each into changes
 * to the shared AppState and calls on the Desktop. run dispatches on the command: six commands
 * fall through to one shared "null" success answer, while Info, SaveServer and CheckServer answer
 * and return early, CheckServer only later from its reachability callback. Badge and Status store
 * the new value under the indicators lock, then schedule one combined tray refresh for after the
 * answer goes out. Saving a server stores and persists the normalised address, then grants its
 * origin the server permissions; a language change persists the choice, then relabels and
 * refreshes the tray.
 */
#include "bridge/desktop_commands.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "bridge/indicators.h"
#include "build_config.h"
#include "common/text.h"
#include "messages/catalogue.h"
#include "settings/server_address.h"

namespace quindo {
namespace {

// Every id here must be a permission in the authority's manifest, or add_capability refuses the
// whole capability and the origin is not recorded as granted.
constexpr std::string_view kServerGrantPermissions[] = {
    "allow-desktop-info",          "allow-desktop-language",   "allow-desktop-notify",
    "allow-desktop-incoming-call", "allow-desktop-call-ended", "allow-desktop-badge",
    "allow-desktop-status",
};

constexpr std::string_view kAutostartLabel = "Lancer au démarrage de l'ordinateur";
constexpr std::string_view kCheckUpdateLabel = "Rechercher une mise à jour";
// Looked up through translate as written; the {version} placeholder is filled only after
// translation, in relabel_tray.
constexpr std::string_view kInstallUpdateLabel = "Installer la version {version} et redémarrer";

}  // namespace

void DesktopCommands::run(const CommandCall& call, CommandReply reply) {
  switch (call.command) {
    case Command::Info:
      reply(true, info_json());
      return;
    case Command::SaveServer: {
      bool ok = false;
      // On success the payload is the normalised address encoded as a JSON string, quotes
      // included; on failure it is the bare error text, not JSON.
      const std::string answer = save_server(call.server, &ok);
      reply(ok, ok ? nlohmann::json(answer).dump() : answer);
      return;
    }
    case Command::CheckServer:
      // reply is captured by value, so it outlives run; the answer is sent from the callback,
      // which runs back on the main thread.
      desktop_.check_reachability(call.server, [reply](std::optional<std::string> error) {
        if (error) {
          reply(false, *error);
        } else {
          reply(true, "null");
        }
      });
      return;
    case Command::Language:
      set_language(call.lang);
      break;
    case Command::Notify:
      show_notification(call.title, call.body);
      break;
    case Command::IncomingCall:
      raise_incoming_call(call.title, call.body);
      break;
    case Command::CallEnded:
      withdraw_call_attention();
      break;
    case Command::Badge:
      // The count is stored before the refresh is scheduled; the refresh reads the latest state,
      // so badges 3 then 5 in quick succession show 5 once.
      state_.indicators.with([&](IndicatorState& s) { s.unread = call.count; });
      refresh_indicators_after_answer();
      break;
    case Command::Status: {
      // Cut to kStatusMax (60) characters before storing, so the tooltip never carries a longer
      // status.
      std::string text = utf8_prefix(call.text, kStatusMax);
      state_.indicators.with([&](IndicatorState& s) { s.status = std::move(text); });
      refresh_indicators_after_answer();
      break;
    }
  }
  // The success answer for Language, Notify, IncomingCall, CallEnded, Badge and Status, sent even
  // when set_language ignored its input.
  reply(true, "null");
}

std::string DesktopCommands::info_json() const {
  // Built by hand: the members' order is part of the answer.
  const std::string server = address_text(current_server_address(state_));
  nlohmann::ordered_json info;
  info["version"] = std::string(config::kVersion);
  info["platform"] = std::string(config::kPlatformWord);
  info["server"] = server;
  info["defaultServer"] = std::string(config::kDefaultServer);
  info["lang"] = current_language(state_);
  // Compact output (-1 indent); invalid UTF-8 in a member such as the stored server is replaced
  // instead of making dump throw.
  return info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string DesktopCommands::save_server(const std::string& text, bool* ok) {
  const AddressCheck check = check_server_address(text);
  // On a bad address nothing is stored or granted; ok is false and the answer is the check's error
  // text.
  if (!check.ok()) {
    *ok = false;
    return check.error;
  }
  const std::string normalised = address_text(*check.address);
  state_.settings.with([&](Settings& s) { s.server = normalised; });
  save_settings(state_);
  // The address is stored and saved before the grant, so it stays saved even when the authority
  // refuses the capability.
  grant_server_origin(*check.address);
  *ok = true;
  return normalised;
}

void DesktopCommands::set_language(const std::string& lang) {
  // Any other value is dropped silently, and run still answers success.
  if (lang != "fr" && lang != "en") return;
  const bool changed = state_.settings.with([&](Settings& s) {
    if (s.lang == lang) return false;
    s.lang = lang;
    return true;
  });
  // Choosing the language already set causes no save, relabel or refresh.
  if (!changed) return;
  save_settings(state_);
  relabel_tray();
  // The tooltip's unread text is translated, so indicators are redrawn after a language change.
  refresh_indicators();
}

void DesktopCommands::show_notification(const std::string& title, const std::string& body,
                                        NotificationKind kind) {
  desktop_.notify(utf8_prefix(title, kNotificationTitleMax),
                  utf8_prefix(body, kNotificationBodyMax), kind);
}

// The window is brought forward and flagged critical before the notification goes out, which is
// sent with the IncomingCall kind.
void DesktopCommands::raise_incoming_call(const std::string& title, const std::string& body) {
  desktop_.bring_forward();
  desktop_.request_attention(true);
  show_notification(title, body, NotificationKind::IncomingCall);
}

void DesktopCommands::withdraw_call_attention() {
  // Clears the attention request only; a notification already shown is left alone.
  desktop_.request_attention(false);
}

void DesktopCommands::refresh_indicators() {
  const std::uint32_t count =
      state_.indicators.with([](const IndicatorState& s) { return s.unread; });
  // The lookup takes the settings lock: done before the indicator lock is taken again.
  const std::string unread_text = unread_count_text(count, current_language(state_));
  // Tray title and badge are taken from the state read under this second lock.
  state_.indicators.with([&](const IndicatorState& s) {
    // Held while the tray and badge are written, so two refreshes never interleave.
    desktop_.set_tray_tooltip(tooltip_text(s, unread_text));
    desktop_.set_tray_title(tray_title(s.unread));
    // A count of 0 passes nullopt, which removes the badge.
    desktop_.set_badge(s.unread == 0 ? std::nullopt : std::optional<std::uint32_t>(s.unread));
  });
}

// The page's answer does not wait for the tray and the launcher over D-Bus: the state is already
// stored, and the tray shows it a moment later, from the latest state.
void DesktopCommands::refresh_indicators_after_answer() {
  // exchange returns the previous flag: when a refresh is already queued this call adds nothing,
  // since the queued one reads the newest state.
  if (refresh_pending_.exchange(true)) return;
  desktop_.after_answer([this] {
    // Cleared before refreshing, so a Badge or Status arriving during the refresh queues another
    // instead of being lost.
    refresh_pending_ = false;
    refresh_indicators();
  });
}

void DesktopCommands::relabel_tray() {
  const std::vector<RelabelEntry> items = state_.relabel.get();
  for (const auto& item : items)
    desktop_.set_menu_label(item.id, translate(state_, item.french_label));
  if (auto id = state_.autostart_item.get()) {
    desktop_.set_menu_label(*id, translate(state_, kAutostartLabel));
  }
  // The update label uses the pending version read under the update lock: "install version X" when
  // one is pending, otherwise "check for an update".
  const std::optional<std::string> pending_version = state_.pending_update.with(
      [](const std::optional<updates::PendingUpdate>& p) -> std::optional<std::string> {
        if (!p) return std::nullopt;
        return p->info.version;
      });
  if (auto id = state_.update_item.get()) {
    const std::string label = pending_version
                                  ? fill_placeholder(translate(state_, kInstallUpdateLabel),
                                                     "{version}", *pending_version)
                                  : translate(state_, kCheckUpdateLabel);
    desktop_.set_menu_label(*id, label);
  }
}

void DesktopCommands::grant_server_origin(const url::Url& address) {
  const std::string origin = origin_text(address);
  // Granting is done once per origin; a second save of the same origin finds it here and adds
  // nothing.
  state_.granted_origins.with([&](std::vector<std::string>& granted) {
    for (const auto& o : granted) {
      if (o == origin) return;
    }
    Capability cap;
    // Numbered from the list's size, e.g. the third distinct origin granted becomes "server-3".
    cap.identifier = "server-" + std::to_string(granted.size() + 1);
    cap.windows = {"main"};
    cap.local = true;
    cap.remote_patterns = {origin + "/*"};
    for (auto p : kServerGrantPermissions) cap.permissions.emplace_back(p);
    // The list's lock is held across the authority's own lock: always in this order.
    if (authority_.add_capability(std::move(cap), nullptr)) granted.push_back(origin);
  });
}

}  // namespace quindo
