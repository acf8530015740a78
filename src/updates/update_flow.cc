#include "updates/update_flow.h"

#include <thread>

#include "updates/endpoint.h"
#include "updates/minisign.h"
#include "updates/package_install.h"
#include "updates/update_client.h"
#include "url/url.h"

namespace quindo::updates {
namespace {

std::string fill_version(std::string text, std::string_view version) {
  constexpr std::string_view kPlaceholder = "{version}";
  for (std::size_t pos = text.find(kPlaceholder); pos != std::string::npos;
       pos = text.find(kPlaceholder, pos + version.size())) {
    text.replace(pos, kPlaceholder.size(), version);
  }
  return text;
}

void notify(UpdateFlowContext& context, std::string_view title, std::string_view body,
            std::string_view version = {}) {
  context.show_notification(context.translate(title),
                            fill_version(context.translate(body), version));
}

constexpr std::string_view kImpossible = "Mise à jour impossible";

// One check. `manual` turns true when the user asks while it runs: the answer is then theirs.
void run_check(bool manual, UpdateFlowContext& context) {
  const auto asked = [&] {
    const bool now = context.check_asked->exchange(false);  // consumed even when already manual
    return manual = manual || now;
  };
  const bool can_update = !context.can_update_itself || context.can_update_itself();
  // Only the ready notification exists for automatic checks, and this copy never gets one.
  if (!asked() && !can_update) return;
  // Steps that refuse the endpoint or the configuration end silently, even for manual checks.
  const std::string endpoint =
      substitute_endpoint(update_endpoint(context.server_address_text()),
                          {context.running_version, config::kPlatformWord, config::kArch,
                           context.bundle_name.value_or("")});
  const auto parsed = url::parse(endpoint);
  if (!parsed || parsed->scheme != "https") return;
  if (!decode_public_key(context.public_key)) return;

  const UpdaterSettings settings{
      context.running_version,    context.public_key,  std::string(config::kPlatformWord),
      std::string(config::kArch), context.bundle_name, context.extra_ca_file,
      context.stall_limit,        context.proxies_for};
  CheckResult check = check_endpoint(parsed->serialize(), settings);
  if (check.outcome == CheckOutcome::NoUpdate) {
    if (asked()) {
      notify(context, "Quindo est à jour", "Vous utilisez la dernière version ({version}).",
             context.running_version);
    }
    return;
  }
  if (check.outcome == CheckOutcome::Error) {
    if (asked()) {
      notify(context, kImpossible, "Le serveur Quindo n'a pas répondu. Réessayez plus tard.");
    }
    return;
  }

  if (!can_update) {
    notify(context, "Nouvelle version de Quindo",
           "La version {version} est disponible. Installez-la avec le gestionnaire de paquets de "
           "votre système.",
           check.update.version);
    return;
  }

  DownloadResult download = download_package(check.update, settings);
  if (!download.ok) {
    if (asked()) notify(context, kImpossible, "Le téléchargement a échoué. Réessayez plus tard.");
    return;
  }
  const std::string version = check.update.version;
  context.pending.set(PendingUpdate(std::move(check.update), std::move(download.package)));
  context.set_update_label(
      fill_version(context.translate("Installer la version {version} et redémarrer"), version));
  notify(context, "Mise à jour de Quindo prête",
         "La version {version} est téléchargée. Installez-la depuis le menu Quindo, entre deux "
         "appels.",
         version);
}

}  // namespace

void check_for_update(bool manual, UpdateFlowContext& context) {
  if (manual) context.check_asked->store(true);
  while (true) {
    std::unique_lock running(*context.check_running, std::try_to_lock);
    if (!running.owns_lock()) return;  // the check under way answers this request
    const bool asked = context.check_asked->exchange(false);
    run_check(manual || asked, context);
    manual = false;
    running.unlock();
    // Asked for after the check under way had given its answer: one more check, for the user.
    if (!context.check_asked->load()) return;
  }
}

void install_pending_update(UpdateFlowContext& context) {
  std::optional<PendingUpdate> update = context.pending.with([](auto& slot) {
    std::optional<PendingUpdate> taken = std::move(slot);
    slot.reset();
    return taken;
  });
  if (!update) return;
  const auto bundle = context.bundle_dir();
  if (bundle) {
    const InstallOutcome outcome = install_package(*bundle, update->package, update->info,
                                                   context.public_key, context.install_options);
    if (outcome.result == InstallResult::Installed) {
      update.reset();  // the bytes are no longer needed by the restarted program
      context.restart();
      // Still here: the new program could not be started. The previous one goes back.
      revert_install(*bundle, outcome.previous);
    }
  }
  notify(context, kImpossible,
         "L'installation a échoué. Téléchargez la dernière version sur la page Quindo.");
}

void start_periodic_update_thread(std::function<void()> run_check,
                                  std::chrono::milliseconds first_delay,
                                  std::chrono::milliseconds interval) {
  std::thread([run_check = std::move(run_check), first_delay, interval] {
    std::this_thread::sleep_for(first_delay);
    while (true) {
      run_check();
      std::this_thread::sleep_for(interval);
    }
  }).detach();
}

}  // namespace quindo::updates
