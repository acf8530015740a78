/*
 * Checks the message catalogue and its helpers. translate looks up French source text as an exact
 * byte key and returns the English entry for en; it returns the text itself for fr, or for any
 * text that is not a key. fill_placeholder substitutes values afterwards, unread_count_text
 * applies each language's plural rule, and current_language picks en or fr from a stored choice or
 * the system locale.
 */
#include "messages/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quindo {
namespace {

// Every catalogue entry, French then English, as it must be byte for byte.
const std::vector<std::pair<std::string, std::string>> kPairs = {
    {"Ouvrir Quindo", "Open Quindo"},
    {"Lancer au d\xC3\xA9marrage de l'ordinateur", "Start with the computer"},
    {"Recharger", "Reload"},
    {"Adresse du serveur\xE2\x80\xA6", "Server address\xE2\x80\xA6"},
    {"Rechercher une mise \xC3\xA0 jour", "Check for updates"},
    {"Installer la version {version} et red\xC3\xA9marrer",
     "Install version {version} and restart"},
    {"Quitter Quindo", "Quit Quindo"},
    {"Quindo reste actif", "Quindo is still running"},
    {"Votre poste continue de sonner. Pour quitter, utilisez le menu de l'ic\xC3\xB4ne Quindo.",
     "Your extension will keep ringing. To quit, use the Quindo icon menu."},
    {"{n} message non lu", "{n} unread message"},
    {"{n} messages non lus", "{n} unread messages"},
    {"T\xC3\xA9l\xC3\xA9"
     "chargement termin\xC3\xA9",
     "Download complete"},
    {"Le fichier est dans votre dossier T\xC3\xA9l\xC3\xA9"
     "chargements.",
     "The file is in your Downloads folder."},
    {"T\xC3\xA9l\xC3\xA9"
     "chargement interrompu",
     "Download interrupted"},
    {"Le fichier n'a pas pu \xC3\xAAtre enregistr\xC3\xA9.", "The file could not be saved."},
    {"Quindo est \xC3\xA0 jour", "Quindo is up to date"},
    {"Vous utilisez la derni\xC3\xA8re version ({version}).",
     "You are using the latest version ({version})."},
    {"Mise \xC3\xA0 jour impossible", "Update failed"},
    {"Le serveur Quindo n'a pas r\xC3\xA9pondu. R\xC3\xA9"
     "essayez plus tard.",
     "The Quindo server did not respond. Please try again later."},
    {"Le t\xC3\xA9l\xC3\xA9"
     "chargement a \xC3\xA9"
     "chou\xC3\xA9. R\xC3\xA9"
     "essayez plus tard.",
     "The download failed. Please try again later."},
    {"L'installation a \xC3\xA9"
     "chou\xC3\xA9. T\xC3\xA9l\xC3\xA9"
     "chargez la derni\xC3\xA8re "
     "version sur la page Quindo.",
     "Installation failed. Download the latest version from the Quindo website."},
    {"Mise \xC3\xA0 jour de Quindo pr\xC3\xAAte", "Quindo update ready"},
    {"La version {version} est t\xC3\xA9l\xC3\xA9"
     "charg\xC3\xA9"
     "e. Installez-la depuis le menu "
     "Quindo, entre deux appels.",
     "Version {version} has been downloaded. Install it from the Quindo menu, between calls."},
    {"Nouvelle version de Quindo", "New version of Quindo"},
    {"La version {version} est disponible. Installez-la avec le gestionnaire de paquets de "
     "votre syst\xC3\xA8me.",
     "Version {version} is available. Install it with your system's package manager."},
    {"Partage d'\xC3\xA9"
     "cran",
     "Screen sharing"},
    {"{origin} demande \xC3\xA0 voir votre \xC3\xA9"
     "cran.",
     "{origin} asks to see your screen."},
    {"Autoriser", "Allow"},
    {"Refuser", "Deny"},
};

TEST(Translate, EveryEntryInBothLanguages) {
  // Pins the table at 29 pairs, so an entry dropped from this list is noticed.
  ASSERT_EQ(kPairs.size(), 29u);
  // Both columns hold UTF-8 written as escapes, so each comparison is of exact bytes, not of how
  // the text displays.
  for (const auto& [french, english] : kPairs) {
    EXPECT_EQ(translate(french, "en"), english) << french;
    // French is the key language, so asking for fr returns the key unchanged.
    EXPECT_EQ(translate(french, "fr"), french) << french;
  }
}

TEST(Translate, NearMissesAreNotKeysAndComeBackUnchanged) {
  // Each near miss differs from a real key by one detail, so a looser match would change at least
  // one of them.
  const std::vector<std::string> near_misses = {
      "Adresse du serveur...",  // three full stops instead of the ellipsis
      "ouvrir Quindo",          // case differs
      " Recharger",             // no trimming
      "Recharger\n",
      "Lancer au de\xCC\x81marrage de l'ordinateur",            // decomposed é: no normalisation
      "Lancer au d\xC3\xA9marrage de l\xE2\x80\x99ordinateur",  // typographic apostrophe
      "Vous utilisez la derni\xC3\xA8re version (1.0.0).",      // placeholder already filled
      "5 messages non lus",
      "Open Quindo",  // an English text is not a key either
      "",
  };
  // Lookups match bytes exactly, with no trimming, case folding or Unicode normalisation; unknown
  // text, English text included, comes back as given.
  for (const auto& text : near_misses) EXPECT_EQ(translate(text, "en"), text) << text;
}

TEST(Translate, PlaceholderIsFilledAfterTheLookup) {
  const std::string french = "Vous utilisez la derni\xC3\xA8re version ({version}).";
  // Order matters: the key holds the literal {version}, so filling the value before the lookup
  // gives a string that matches no key and stays French.
  EXPECT_EQ(fill_placeholder(translate(french, "en"), "{version}", "1.0.0"),
            "You are using the latest version (1.0.0).");
  EXPECT_EQ(fill_placeholder(translate(french, "fr"), "{version}", "1.0.0"),
            "Vous utilisez la derni\xC3\xA8re version (1.0.0).");
}

TEST(FillPlaceholder, ReplacesEveryOccurrenceAsPlainText) {
  struct Case {
    std::string text, placeholder, value, expected;
  };
  // Replacement runs over the original text only. In {{n}} the inner {n} becomes x, giving {x}. A
  // value equal to the placeholder is not scanned again, and an empty placeholder leaves the text
  // as it is.
  const std::vector<Case> cases = {
      {"{n} and {n}", "{n}", "7", "7 and 7"},
      {"no placeholder", "{n}", "7", "no placeholder"},
      {"{version}", "{version}", "{version}", "{version}"},  // the value is not scanned again
      {"{n}{n}", "{n}", "", ""},
      {"{{n}}", "{n}", "x", "{x}"},
      {"text", "", "x", "text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_placeholder(c.text, c.placeholder, c.value), c.expected) << c.text;
  }
}

TEST(UnreadCountText, PluralRulesDifferBetweenLanguages) {
  struct Case {
    std::uint32_t count;
    std::string language, expected;
  };
  // French treats 0 and 1 as singular while English uses the singular only for 1; counts print in
  // plain decimal up to the 32-bit maximum, with no digit grouping.
  const std::vector<Case> cases = {
      {0, "fr", "0 message non lu"},
      {1, "fr", "1 message non lu"},
      {2, "fr", "2 messages non lus"},
      {5, "fr", "5 messages non lus"},
      {0, "en", "0 unread messages"},
      {1, "en", "1 unread message"},
      {2, "en", "2 unread messages"},
      {5, "en", "5 unread messages"},
      {4294967295u, "en", "4294967295 unread messages"},
      {1000000, "fr", "1000000 messages non lus"},  // no grouping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unread_count_text(c.count, c.language), c.expected) << c.count << c.language;
  }
}

TEST(CurrentLanguage, StoredChoiceThenSystemFirstLanguage) {
  struct Case {
    std::string stored, system, expected;
  };
  // A stored choice counts only when it is exactly en or fr. Otherwise the system locale decides
  // by its first two letters, case-insensitively, so en_GB, EN-gb and eng give en. Anything else
  // gives fr, including one letter, C, POSIX, an empty value or text that is not UTF-8.
  const std::vector<Case> cases = {
      {"en", "fr_FR.UTF-8", "en"},  // stored wins over the system
      {"fr", "en_US.UTF-8", "fr"},
      {"", "en_GB.UTF-8", "en"},  // nothing stored: the system decides
      {"", "en-GB", "en"},
      {"", "fr_FR.UTF-8", "fr"},
      {"de", "en_US", "en"},  // values other than en/fr are ignored
      {"EN", "fr_FR", "fr"},
      {"en-GB", "fr", "fr"},
      {"en ", "fr", "fr"},
      {"", "", "fr"},  // empty system list
      {"", "en", "en"},
      {"", "EN-gb", "en"},
      {"", "eng", "en"},
      {"", "e", "fr"},  // one letter
      {"", "fr-CA", "fr"},
      {"", "de-DE", "fr"},
      {"", "nl", "fr"},
      {"", "C", "fr"},
      {"", "POSIX", "fr"},
      {"", "en\xFF", "fr"},  // not UTF-8
      {"", "\xC3\xA9n", "fr"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(current_language(c.stored, c.system), c.expected) << c.stored << "|" << c.system;
  }
}

}  // namespace
}  // namespace quindo
