/*
 * Maps French interface templates to English, picks the interface language, and builds the
 * unread-count text. translate finds a template by exact bytes with a linear scan of the fixed
 * table. unread_count_text chooses the singular or plural template, translates it, then fills {n}
 * through fill_placeholder. A template missing from the table comes back in French, even when
 * English is asked for.
 */
#include "messages/catalogue.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/text.h"

namespace quindo {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// French template (the key, exact bytes) and its English translation.
constexpr std::array<Entry, 29> kCatalogue = {{
    {"Ouvrir Quindo", "Open Quindo"},
    {"Lancer au démarrage de l'ordinateur", "Start with the computer"},
    {"Recharger", "Reload"},
    {"Adresse du serveur…", "Server address…"},
    {"Rechercher une mise à jour", "Check for updates"},
    {"Installer la version {version} et redémarrer", "Install version {version} and restart"},
    {"Quitter Quindo", "Quit Quindo"},
    {"Quindo reste actif", "Quindo is still running"},
    {"Votre poste continue de sonner. Pour quitter, utilisez le menu de l'icône Quindo.",
     "Your extension will keep ringing. To quit, use the Quindo icon menu."},
    {"{n} message non lu", "{n} unread message"},
    {"{n} messages non lus", "{n} unread messages"},
    {"Téléchargement terminé", "Download complete"},
    {"Le fichier est dans votre dossier Téléchargements.", "The file is in your Downloads folder."},
    {"Téléchargement interrompu", "Download interrupted"},
    {"Le fichier n'a pas pu être enregistré.", "The file could not be saved."},
    {"Quindo est à jour", "Quindo is up to date"},
    {"Vous utilisez la dernière version ({version}).",
     "You are using the latest version ({version})."},
    {"Mise à jour impossible", "Update failed"},
    {"Le serveur Quindo n'a pas répondu. Réessayez plus tard.",
     "The Quindo server did not respond. Please try again later."},
    {"Le téléchargement a échoué. Réessayez plus tard.",
     "The download failed. Please try again later."},
    {"L'installation a échoué. Téléchargez la dernière version sur la page Quindo.",
     "Installation failed. Download the latest version from the Quindo website."},
    {"Mise à jour de Quindo prête", "Quindo update ready"},
    {"La version {version} est téléchargée. Installez-la depuis le menu Quindo, entre deux appels.",
     "Version {version} has been downloaded. Install it from the Quindo menu, between calls."},
    // A copy that cannot replace itself (installed by a package manager, or read-only).
    {"Nouvelle version de Quindo", "New version of Quindo"},
    {"La version {version} est disponible. Installez-la avec le gestionnaire de paquets de votre "
     "système.",
     "Version {version} is available. Install it with your system's package manager."},
    {"Partage d'écran", "Screen sharing"},
    {"{origin} demande à voir votre écran.", "{origin} asks to see your screen."},
    {"Autoriser", "Allow"},
    {"Refuser", "Deny"},
}};

// These two must stay byte-equal to their catalogue keys, or English counts fall back to the
// French text.
constexpr std::string_view kSingular = "{n} message non lu";
constexpr std::string_view kPlural = "{n} messages non lus";

// Folds only A–Z; bytes of multibyte UTF-8 sequences pass through unchanged.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Example: stored "de" with system "EN_gb" gives "en", since the first two bytes fold to "en";
// system "fr-CA" or "e" gives "fr".
std::string current_language(std::string_view stored_lang, std::string_view system_first_language) {
  if (stored_lang == "en" || stored_lang == "fr") return std::string(stored_lang);
  // Fewer than two bytes cannot hold a language code, so "C" and empty go to French; invalid UTF-8
  // goes to French before any byte is read.
  if (system_first_language.size() < 2 || !is_valid_utf8(system_first_language)) return "fr";
  // Only ASCII letters can lower-case to "en", so an ASCII fold is enough here.
  const bool english =
      ascii_lower(system_first_language[0]) == 'e' && ascii_lower(system_first_language[1]) == 'n';
  return english ? "en" : "fr";
}

// Any language other than exactly "en", including "EN", skips the lookup and returns the template
// unchanged.
std::string translate(std::string_view french_template, std::string_view language) {
  if (language != "en") return std::string(french_template);
  const auto found = std::find_if(kCatalogue.begin(), kCatalogue.end(), [&](const Entry& entry) {
    return entry.first == french_template;
  });
  return std::string(found == kCatalogue.end() ? french_template : found->second);
}

std::string unread_count_text(std::uint32_t count, std::string_view language) {
  // French treats 0 as singular, English as plural.
  const bool singular = language == "en" ? count == 1 : count <= 1;
  // Translation comes before filling because the catalogue keys contain the literal "{n}"; filling
  // first would make the lookup miss.
  return fill_placeholder(translate(singular ? kSingular : kPlural, language), "{n}",
                          std::to_string(count));
}

std::string fill_placeholder(std::string_view text, std::string_view placeholder,
                             std::string_view value) {
  // An empty placeholder would be found at every position without advancing, so the loop below
  // would never end.
  if (placeholder.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  // The search resumes after each inserted value, so a value that itself contains the placeholder
  // is not replaced again. Example: "{n}/{n}" with "3" gives "3/3".
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + placeholder.size();
  }
  // Appends the text after the last match, or the whole text when there was none.
  out.append(text.substr(from));
  return out;
}

}  // namespace quindo
