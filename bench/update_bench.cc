// Updater figures: a manifest check against a local HTTPS server, a 20 MB download with signature
// check, the installation of that package, and the peak memory around the download (the package
// must be held once). Built by hand with tests/unit/updates/test_support.cc; prints, never fails
// on speed.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"
#include "updates/manifest.h"
#include "updates/package_install.h"
#include "updates/update_client.h"

namespace {

namespace fs = std::filesystem;
using namespace quindo::updates;
using Clock = std::chrono::steady_clock;

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The package is made by other processes so that this one never held it before the download.
bool make_package(const fs::path& dir, const fs::path& package) {
  const std::string d = dir.string();
  const std::string command =
      "set -e; mkdir -p '" + d + "/bundle/bin' '" + d +
      "/bundle/share'; printf '#!/bin/sh\\n' > '" + d + "/bundle/bin/quindo'; chmod 755 '" + d +
      "/bundle/bin/quindo'; : > '" + d +
      "/bundle/.quindo-bundle'; head -c 20000000 /dev/urandom > '" + d +
      "/bundle/share/blob'; tar -C '" + d + "/bundle' -czf '" + package.string() + "' .";
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main() {
  using namespace quindo::updates::testing;
  TempDir dir;
  const fs::path www = dir.path() / "www";
  fs::create_directories(www / "telecharger");
  const SigningKey key = make_signing_key(dir.path(), "bench");
  const fs::path package_file = www / "quindo.tar.gz";
  if (!make_package(dir.path(), package_file)) return 1;
  const std::string signature = sign_file(key, package_file);
  const auto package_size = fs::file_size(package_file);

  HttpsServer server(www);
  if (!server.running()) return 1;
  write_bytes(www / "telecharger" / "latest.json",
              R"({"version": "1.1.0", "platforms": {"linux-x86_64": {"url": ")" +
                  server.base_url() + R"(/quindo.tar.gz", "signature": ")" + signature + R"("}}})");
  UpdaterSettings settings{"1.0.0",  key.public_key, "linux",
                           "x86_64", std::nullopt,   server.ca_file().string()};
  const std::string endpoint = server.base_url() + "/telecharger/latest.json";

  constexpr int kChecks = 20;
  CheckResult check;
  auto start = Clock::now();
  for (int i = 0; i < kChecks; ++i) check = check_endpoint(endpoint, settings);
  const double check_ms = ms_since(start) / kChecks;
  if (check.outcome != CheckOutcome::Update) return 1;

  const long rss_before = max_rss_kib();
  start = Clock::now();
  DownloadResult download = download_package(check.update, settings);
  const double download_ms = ms_since(start);
  const long rss_after = max_rss_kib();
  if (!download.ok) return 1;

  const fs::path bundle = dir.path() / "apps" / "quindo";
  fs::create_directories(bundle / "bin");
  write_bytes(bundle / ".quindo-bundle", "");
  start = Clock::now();
  // The package's program is a script: the check that it starts here is not what is measured.
  InstallOptions options;
  options.program_runs = [](const fs::path&, std::string_view) { return true; };
  const InstallResult installed =
      install_package(bundle, download.package, check.update, key.public_key, options).result;
  const double install_ms = ms_since(start);
  const long rss_install = max_rss_kib();

  std::printf("package size:                 %.1f MB\n", package_size / 1e6);
  std::printf("manifest check (mean of %d):  %.1f ms\n", kChecks, check_ms);
  std::printf("download + verification:      %.1f ms\n", download_ms);
  std::printf("install (verify, unpack, sync, swap): %.1f ms (%s)\n", install_ms,
              installed == InstallResult::Installed ? "installed" : "FAILED");
  std::printf("peak RSS before download:     %.1f MB\n", rss_before / 1024.0);
  std::printf("peak RSS after download:      %.1f MB (+%.1f MB)\n", rss_after / 1024.0,
              (rss_after - rss_before) / 1024.0);
  std::printf("peak RSS after install:       %.1f MB\n", rss_install / 1024.0);
  return installed == InstallResult::Installed ? 0 : 1;
}
