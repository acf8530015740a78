// The application state: everything shared between the window's handlers, the desktop commands,
// the tray and the background checks. One lock per field; holders copy or replace and let go
// before any slow work.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/guarded.h"
#include "settings/settings.h"
#include "state/indicator_state.h"
#include "updates/pending_update.h"
#include "url/url.h"

namespace quindo {

// A tray menu item the program re-labels later: its id and its French label.
struct RelabelEntry {
  std::string id;
  std::string french_label;
};

struct AppState {
  const std::filesystem::path settings_path;  // fixed for the run
  Guarded<Settings> settings;
  Guarded<std::vector<std::string>> granted_origins;
  Guarded<IndicatorState> indicators;
  Guarded<std::optional<std::string>> autostart_item;  // menu id once the menu exists
  Guarded<std::optional<std::string>> update_item;
  Guarded<std::vector<RelabelEntry>> relabel;
  Guarded<std::optional<updates::PendingUpdate>> pending_update;
  // The system's first preferred language, asked afresh at each lookup.
  const std::function<std::string()> system_language;

  AppState(std::filesystem::path path, Settings loaded, std::function<std::string()> system_lang)
      : settings_path(std::move(path)),
        settings(std::move(loaded)),
        system_language(std::move(system_lang)) {}
};

// The interface language, "fr" or "en"; takes the settings lock briefly.
std::string current_language(const AppState& state);
// A French template in the interface language (placeholders left for the caller).
std::string translate(const AppState& state, std::string_view french_template);
url::Url current_server_address(const AppState& state);
std::vector<std::string> trusted_origins(const AppState& state);
// Writes the settings record as it is now; failures are dropped (values stay in memory).
void save_settings(const AppState& state);

}  // namespace quindo
