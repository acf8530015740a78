/*
 * Runs the updater's network steps on top of the HTTP client, manifest parser and signature check.
 * check_endpoint fetches the manifest and decides between no update, update and error. It uses the
 * HTTP status, a version comparison with the running version and the package chosen for this
 * platform. download_package fetches that package and keeps its bytes only when the signature
 * verifies. Both requests go through get_through_proxies.
 */
#include "updates/update_client.h"

#include "updates/http_client.h"
#include "updates/manifest.h"
#include "updates/minisign.h"
#include "updates/semver.h"

namespace quindo::updates {
namespace {

// Through each proxy the system names for the address in turn, as GIO's own clients do, until one
// gives an answer.
HttpResponse get_through_proxies(HttpRequest request, const UpdaterSettings& settings) {
  std::vector<std::string> proxies;
  if (settings.proxies_for) proxies = settings.proxies_for(request.url);
  // With no proxy list, a single direct attempt is made.
  if (proxies.empty()) proxies.push_back("direct://");
  request.stall_limit = settings.stall_limit;
  HttpResponse response;
  for (const auto& proxy : proxies) {
    request.proxy = proxy;
    response = http_get(request);
    // Only transport failures move on to the next proxy; an HTTP error status is returned as is.
    // If every proxy fails, the last failure is returned.
    if (response.outcome != HttpOutcome::Transport) break;
  }
  return response;
}

}  // namespace

CheckResult check_endpoint(std::string_view endpoint, const UpdaterSettings& settings) {
  CheckResult result;
  const auto running = parse_semver(settings.running_version);
  // An unparsable running version ends in Error before any request is made.
  if (!running) return result;

  HttpRequest request;
  request.url = std::string(endpoint);
  request.accept = "application/json";
  request.max_body_bytes = kMaxManifestBytes;
  request.extra_ca_file = settings.extra_ca_file;
  const HttpResponse response = get_through_proxies(std::move(request), settings);
  if (response.outcome != HttpOutcome::Completed) return result;
  // 204 is tested before the 2xx range and means no update.
  if (response.status == 204) {
    result.outcome = CheckOutcome::NoUpdate;
    return result;
  }
  if (response.status < 200 || response.status > 299) return result;

  // This views the response bytes without copying them; `response` must outlive the view.
  const std::string_view body(reinterpret_cast<const char*>(response.body.data()),
                              response.body.size());
  auto manifest = parse_manifest(body);
  if (!manifest) return result;
  // Build metadata counts here: for a running 1.2.0, a manifest with 1.2.0+b1 compares above it
  // and is offered.
  if (compare_versions(manifest->version, *running) <= 0) {
    result.outcome = CheckOutcome::NoUpdate;
    return result;
  }
  const auto package =
      choose_package(*manifest, platform_keys(settings.os, settings.arch, settings.bundle_name));
  // A manifest without a package for this platform counts as an error.
  if (!package) return result;

  result.outcome = CheckOutcome::Update;
  result.update = UpdateInfo{manifest->version.to_string(),
                             package->url,
                             package->signature,
                             std::move(manifest->notes),
                             std::move(manifest->pub_date),
                             std::move(manifest->raw)};
  return result;
}

DownloadResult download_package(const UpdateInfo& update, const UpdaterSettings& settings) {
  DownloadResult result;
  HttpRequest request;
  request.url = update.url;
  request.accept = "application/octet-stream";
  request.max_body_bytes = kMaxPackageBytes;
  request.extra_ca_file = settings.extra_ca_file;
  HttpResponse response = get_through_proxies(std::move(request), settings);
  if (response.outcome != HttpOutcome::Completed || response.status < 200 ||
      response.status > 299) {
    return result;
  }
  // Any result other than Valid leaves `ok` false and `package` empty.
  if (verify_package(response.body, update.signature, settings.public_key, update.version) !=
      SignatureCheck::Valid) {
    return result;
  }
  result.ok = true;
  result.package = std::move(response.body);
  return result;
}

}  // namespace quindo::updates
