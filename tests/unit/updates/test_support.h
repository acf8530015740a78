// Helpers of the updater tests: temporary folders, real minisign keys and signatures made at run
// time, tar.gz packages built with libarchive, and a local HTTPS server on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindo::updates::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a program with its output discarded; the exit status, or -1.
int run_program(const std::vector<std::string>& argv);

std::string base64(std::string_view bytes);
std::string read_text(const fs::path& path);
std::vector<std::uint8_t> read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, std::string_view bytes);
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes);

struct SigningKey {
  fs::path public_file;
  fs::path secret_file;
  std::string public_key;  // Base64 of the public-key file, as the build configuration holds it
};

// A fresh unencrypted minisign key pair in `folder`.
SigningKey make_signing_key(const fs::path& folder, const std::string& name);

struct SignOptions {
  bool legacy = false;                         // "Ed" over the bytes instead of "ED"
  std::optional<std::string> trusted_comment;  // minisign's default otherwise
};

// The Base64 text of the minisign signature file of `file`, as a manifest carries it.
std::string sign_file(const SigningKey& key, const fs::path& file, const SignOptions& options = {});

struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo } kind = File;
  std::string name;
  std::string content;  // file bytes, or the link target
  int mode = 0644;
};

// A tar archive of the entries, gzip-compressed unless `gzip` is false.
std::vector<std::uint8_t> make_tar(const std::vector<TarEntry>& entries, bool gzip = true);

// A package holding a bundle whose bin/quindo says `marker`.
std::vector<std::uint8_t> make_bundle_package(const std::string& marker);

// python3 tests/unit/updates/https_server.py serving `root`, with a certificate made by openssl.
class HttpsServer {
 public:
  explicit HttpsServer(const fs::path& root);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  bool running() const { return port_ != 0; }
  std::string base_url() const;  // "https://127.0.0.1:<port>"
  const fs::path& ca_file() const { return ca_file_; }
  // One line per request received: "<path>\t<Accept>\t<User-Agent>".
  std::vector<std::string> requests() const;

 private:
  TempDir work_;
  fs::path ca_file_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quindo::updates::testing
