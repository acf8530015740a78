/*
 * Implements the updater test helpers. TempDir makes a private folder and removes it with
 * everything in it. run_program starts a tool with its output discarded and returns its exit
 * status. Keys and signatures come from running the minisign tool and reading its files back as
 * Base64 text through libsodium. make_tar builds tar archives in memory with libarchive.
 * HttpsServer owns a TempDir holding an openssl certificate and key, the port file and the request
 * log; it starts the Python server and waits for the port, leaving it at 0 on any failure so that
 * running() is false.
 */
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

// The process environment, passed to every spawned child so that it inherits the test's
// environment.
extern char** environ;

namespace quindo::updates::testing {

// mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable
// std::string.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quindo-updates-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical, so that paths under it contain no symbolic link.
  path_ = fs::canonical(pattern);
}

// Owner permissions are added back to the top folder first so that remove_all can list and delete
// its contents; errors are ignored because a destructor must not throw.
TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

// posix_spawnp looks the program up on PATH. Standard input, output and error all go to /dev/null,
// so a tool that prompts reads end-of-file. The result is -1 when spawning or waiting fails, or
// when the child ends by a signal instead of exiting.
int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The spawn API takes non-const char pointers; the strings are not written through them.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string base64(std::string_view bytes) {
  // The encoded length that libsodium reports includes room for a terminating NUL, which is cut
  // off below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A missing or unreadable file yields an empty string, not an exception; HttpsServer relies on
// this while it polls for the port file.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  const std::string text = read_text(path);
  return {text.begin(), text.end()};
}

// Truncates any existing file. If the file cannot be opened, nothing is written and no error is
// reported.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  write_bytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// -f overwrites existing key files and -W leaves the secret key without a password, so no prompt
// can block. The public key is the Base64 of the whole .pub file, comment line included.
SigningKey make_signing_key(const fs::path& folder, const std::string& name) {
  SigningKey key{folder / (name + ".pub"), folder / (name + ".key"), {}};
  if (run_program({"minisign", "-G", "-f", "-W", "-p", key.public_file.string(), "-s",
                   key.secret_file.string()}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
  key.public_key = base64(read_text(key.public_file));
  return key;
}

std::string sign_file(const SigningKey& key, const fs::path& file, const SignOptions& options) {
  const fs::path signature = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",          "-s", key.secret_file.string(),
                                   "-m",       file.string(), "-x", signature.string()};
  if (options.legacy) argv.push_back("-l");
  if (options.trusted_comment) {
    argv.push_back("-t");
    argv.push_back(*options.trusted_comment);
  }
  if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_text(signature));
}

namespace {

// libarchive write callback: appends each block to the vector passed as client data and reports
// every byte as written.
la_ssize_t append_to_vector(archive*, void* user, const void* data, std::size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(user);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

// Writes pax-restricted tar, gzip-filtered unless told otherwise. Setting the last block to 1 byte
// stops libarchive from padding the output to a full record, so the bytes end where the archive
// ends. Each entry's header is written before its data.
std::vector<std::uint8_t> make_tar(const std::vector<TarEntry>& entries, bool gzip) {
  std::vector<std::uint8_t> out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, append_to_vector, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case TarEntry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case TarEntry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        // Every character-device entry gets device number 1,3.
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case TarEntry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    // Only regular files carry data. A hardlink entry is typed as a regular file but has no size,
    // so it writes no bytes.
    if (e.kind == TarEntry::File && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing flushes the tar end-of-archive blocks and the gzip trailer into out, so the vector is
  // complete only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The bundle holds an empty .quindo-bundle file with the default mode 0644, a bin/quindo script
// that echoes the marker, the marker in share/version.txt, and a relative symbolic link to it.
std::vector<std::uint8_t> make_bundle_package(const std::string& marker) {
  return make_tar({
      {TarEntry::Dir, "./", "", 0755},
      {TarEntry::File, "./.quindo-bundle", ""},
      {TarEntry::Dir, "./bin", "", 0755},
      {TarEntry::File, "./bin/quindo", "#!/bin/sh\necho " + marker + "\n", 0755},
      {TarEntry::Dir, "./share", "", 0755},
      {TarEntry::File, "./share/version.txt", marker, 0644},
      {TarEntry::Symlink, "./share/current.txt", "version.txt"},
  });
}

HttpsServer::HttpsServer(const fs::path& root) {
  const fs::path dir = work_.path();
  ca_file_ = dir / "cert.pem";
  const fs::path key = dir / "key.pem";
  if (run_program({"openssl", "req", "-x509", "-newkey", "ed25519", "-keyout", key.string(), "-out",
                   ca_file_.string(), "-days", "2", "-nodes", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost"}) != 0) {
    return;
  }
  const fs::path port_file = dir / "port";
  const std::string script = std::string(QUINDO_SOURCE_DIR) + "/tests/unit/updates/https_server.py";
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   script,
                                   root.string(),
                                   ca_file_.string(),
                                   key.string(),
                                   port_file.string(),
                                   (dir / "requests.log").string()};
  std::vector<char*> args;
  // Pointers into argv's own strings, which stay alive until posix_spawn returns.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is left inherited; only output and error are discarded.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawn does no PATH search, so the interpreter is given by its full path. On failure pid_
  // is reset, so the destructor sends no signal.
  const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    return;
  }
  // Polls every 50 ms for at most 200 tries, about ten seconds. A port is read only once the file
  // ends in a newline, so a number still being written is never parsed. On timeout port_ stays 0,
  // yet the process is still stopped by the destructor.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = read_text(port_file);
    if (!text.empty() && text.back() == '\n') port_ = std::stoi(text);
  }
}

// The destructor body runs before work_ is destroyed, so the server is stopped and reaped before
// its folder is removed.
HttpsServer::~HttpsServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string HttpsServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

// The log is read again on each call, so the result includes every request received so far.
std::vector<std::string> HttpsServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(read_text(work_.path() / "requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quindo::updates::testing
