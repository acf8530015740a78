/*
 * Each AppState accessor copies the settings fields it needs through settings.with or get, then
 * calls the namespace-level function of the same name with those plain values, so the language
 * lookup, the address parsing and the file write all run on copies.
 */
#include "state/app_state.h"

#include "messages/catalogue.h"
#include "settings/server_address.h"

namespace quindo {

std::string current_language(const AppState& state) {
  const std::string stored = state.settings.with([](const Settings& s) { return s.lang; });
  // An empty system language is passed when no callback was given.
  return quindo::current_language(stored, state.system_language ? state.system_language() : "");
}

std::string translate(const AppState& state, std::string_view french_template) {
  return quindo::translate(french_template, current_language(state));
}

url::Url current_server_address(const AppState& state) {
  const std::string server = state.settings.with([](const Settings& s) { return s.server; });
  return quindo::current_server_address(server);
}

std::vector<std::string> trusted_origins(const AppState& state) {
  const std::string server = state.settings.with([](const Settings& s) { return s.server; });
  const std::string editor = state.settings.with([](const Settings& s) { return s.editor; });
  return quindo::trusted_origins(server, editor);
}

void save_settings(const AppState& state) {
  // The write works on a snapshot taken first; its result is discarded.
  const Settings snapshot = state.settings.get();
  write_settings_file(state.settings_path, snapshot);
}

}  // namespace quindo
