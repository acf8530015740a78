// Micro-benchmarks of the plain modules on the hot paths: URL parsing, the navigation decision
// with its trusted origins, a message lookup and the choice of a download name.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "messages/catalogue.h"
#include "navigation/download_path.h"
#include "navigation/navigation_policy.h"
#include "settings/server_address.h"
#include "url/url.h"

namespace {

namespace fs = std::filesystem;

// Addresses of the kind the web view reports while the service runs.
const std::vector<std::string> kAddresses = {
    "https://app.host.example/connexion",
    "https://app.host.example/",
    "https://app.host.example/messages?conversation=4821&filtre=non-lus",
    "https://app.host.example/appels/historique?page=3#derniers",
    "https://app.host.example/contacts/recherche?q=Dupont%20Jean",
    "https://app.host.example/api/v2/presence",
    "https://app.host.example/telecharger/latest.json",
    "https://app.host.example:8443/quindo/connexion",
    "https://docs.host.example/doc/1",
    "https://docs.host.example/doc/5f0c8a2e-6b1d-4c1e-9a57-3f2d1b0e4c6a/edit?mode=lecture",
    "https://docs.host.example/static/js/editor.bundle.min.js?v=20240512",
    "https://host.example/aide",
    "https://host.example/aide/articles/configurer-le-micro",
    "https://shop.host.example/produits?categorie=casques",
    "https://www.example.com/",
    "https://www.example.com/search?q=t%C3%A9l%C3%A9phonie+d%27entreprise&hl=fr",
    "https://cdn.example.net/fonts/inter-var.woff2",
    "https://maps.example.org/@48.8566,2.3522,15z",
    "https://user:secret@host.example/private",
    "https://xn--rsum-bpad.example/",
    "https://résumé.example/équipe",
    "https://BÜCHER.example/Katalog",
    "HTTPS://APP.HOST.EXAMPLE:443/Connexion",
    "https://app.host.example/a/b/../c/./d",
    "https://app.host.example/%7Efoo/%2e%2E/bar",
    "  https://app.host.example/espaces   ",
    "http://localhost:8090/connexion",
    "http://127.0.0.1:8090/",
    "http://[::1]:8090/",
    "http://[2001:db8::8a2e:370:7334]/",
    "http://192.0.2.10:8080/status",
    "http://0x7f.1/",
    "http://dev.localhost/",
    "quindo://localhost/index.html",
    "quindo://localhost/index.html?reglages=1",
    "quindo://localhost/app.css",
    "ipc://localhost/desktop_info",
    "about:blank",
    "about:srcdoc",
    "blob:https://app.host.example/5f0c8a2e-6b1d-4c1e-9a57-3f2d1b0e4c6a",
    "blob:https://evil.example/0b7e1d2c-9f3a-4b5c-8d6e-7f8a9b0c1d2e",
    "data:text/html,<p>bonjour</p>",
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk",
    "mailto:support@host.example?subject=Demande%20d%27aide",
    "tel:+33123456789",
    "sms:+33612345678",
    "file:///home/user/Documents/rapport.pdf",
    "ftp://ftp.example.org/pub/readme.txt",
    "javascript:void(0)",
    "ws://app.host.example/socket",
    "wss://app.host.example/temps-reel?jeton=abc",
};

void BM_UrlParseSerialize(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& address : kAddresses) {
      auto parsed = quindo::url::parse(address);
      if (parsed) benchmark::DoNotOptimize(parsed->serialize());
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kAddresses.size()));
  state.SetLabel("per URL: see items_per_second");
}
BENCHMARK(BM_UrlParseSerialize);

constexpr std::string_view kServer = "https://app.host.example";

void BM_TrustedOrigins(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quindo::trusted_origins(kServer, ""));
  }
}
BENCHMARK(BM_TrustedOrigins);

void BM_TrustedOriginsWithEditor(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quindo::trusted_origins(kServer, "https://office.host.example/path/"));
  }
}
BENCHMARK(BM_TrustedOriginsWithEditor);

// One decision over a trusted page, an outside page and a mailto link in turn.
const std::vector<std::string> kDecided = {
    "https://app.host.example/messages?conversation=4821",
    "https://host.example/aide",
    "mailto:support@host.example",
};

void BM_DecideNavigation(benchmark::State& state) {
  const std::vector<std::string> trusted = quindo::trusted_origins(kServer, "");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quindo::navigation::decide_navigation(kDecided[i++ % kDecided.size()], trusted));
  }
}
BENCHMARK(BM_DecideNavigation);

// What the hook really pays: the trusted origins are recomputed at every decision.
void BM_DecideNavigationWithTrustedOrigins(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    const std::vector<std::string> trusted = quindo::trusted_origins(kServer, "");
    benchmark::DoNotOptimize(
        quindo::navigation::decide_navigation(kDecided[i++ % kDecided.size()], trusted));
  }
}
BENCHMARK(BM_DecideNavigationWithTrustedOrigins);

void BM_Translate(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quindo::translate("Téléchargement terminé", "en"));
  }
}
BENCHMARK(BM_Translate);

void BM_TranslateMissing(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quindo::translate("Texte absent du catalogue", "en"));
  }
}
BENCHMARK(BM_TranslateMissing);

// A folder holding rapport.pdf and rapport (1).pdf to rapport (100).pdf: 102 status questions.
void BM_ChooseDownloadPath(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "quindo-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path folder = pattern;
  std::ofstream(folder / "rapport.pdf") << "x";
  for (int n = 1; n <= 100; ++n)
    std::ofstream(folder / ("rapport (" + std::to_string(n) + ").pdf")) << "x";
  for (auto _ : state) {
    benchmark::DoNotOptimize(quindo::navigation::choose_download_path(
        folder, "rapport.pdf", "https://app.host.example/files/rapport.pdf"));
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_ChooseDownloadPath);

}  // namespace

BENCHMARK_MAIN();
