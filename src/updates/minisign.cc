/*
 * Verifies a minisign-signed package with libsodium. The public key and signature arrive as Base64
 * of the whole minisign text file; decode_file unwraps them into lines, and fixed-size Base64
 * lines are split into algorithm tag, key id and key or signature bytes. verify_package checks
 * that the key ids match, then the Ed25519 signature over the package (or over its BLAKE2b hash in
 * the prehashed form), then the global signature over signature and trusted comment, and last that
 * any version in the trusted comment agrees with the announced one.
 */
#include "updates/minisign.h"

#include <algorithm>
#include <vector>

#include <sodium.h>

#include "updates/semver.h"

namespace quindo::updates {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Signature files are a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxFileText = 16 * 1024;

// sodium_init runs once, at the first call; its result is kept in the static for every later call.
bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Strict Base64 (standard alphabet, padding required) of the whole text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (!ensure_sodium() || text.empty() || text.size() > kMaxFileText) return std::nullopt;
  // Three bytes per four characters plus a margin; the decoder reports the real length, used
  // below.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No ignored characters, and the decoder must stop exactly at the end, so stray text after the
  // Base64 fails.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a decoded file, without their line ends.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // CRLF line ends are accepted.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A last line without a newline is still kept; a trailing newline adds no empty line, since
    // the loop ends on empty text.
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

std::optional<std::vector<std::string_view>> decode_file(std::string_view base64_file,
                                                         std::string& storage) {
  auto bytes = base64_decode(trim(base64_file));
  if (!bytes) return std::nullopt;
  storage.assign(bytes->begin(), bytes->end());
  return split_lines(storage);
}

// A Base64 line that must decode to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(trim(line));
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool signed_version_matches(std::string_view trusted_comment, std::string_view announced) {
  // The trusted comment holds tab-separated fields; the first "version:" field wins:
  // "timestamp:1\tversion:1.2.0" gives "1.2.0".
  std::optional<std::string_view> signed_version;
  while (true) {
    const std::size_t tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (starts_with(field, "version:")) {
      signed_version = field.substr(8);
      break;
    }
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  // Without a version field the signatures alone decide.
  if (!signed_version) return true;
  const auto a = parse_semver(*signed_version);
  const auto b = parse_semver(announced);
  // When both parse they compare as versions; otherwise only identical text matches.
  if (a && b) return *a == *b;
  return *signed_version == announced;
}

}  // namespace

std::optional<MinisignPublicKey> decode_public_key(std::string_view base64_file) {
  std::string text;
  const auto lines = decode_file(base64_file, text);
  if (!lines || lines->size() < 2 || !starts_with((*lines)[0], kUntrustedPrefix)) {
    return std::nullopt;
  }
  // A two-byte tag "Ed", an 8-byte key id and a 32-byte key.
  const auto key_line = decode_line((*lines)[1], 2 + 8 + 32);
  if (!key_line || (*key_line)[0] != 'E' || (*key_line)[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  std::copy_n(key_line->begin() + 2, 8, key.key_id.begin());
  std::copy_n(key_line->begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<MinisignSignature> decode_signature(std::string_view base64_file) {
  std::string text;
  const auto lines = decode_file(base64_file, text);
  if (!lines || lines->size() < 4 || !starts_with((*lines)[0], kUntrustedPrefix) ||
      !starts_with((*lines)[2], kTrustedPrefix)) {
    return std::nullopt;
  }
  // A two-byte tag, an 8-byte key id and a 64-byte signature; the global signature line is 64
  // bytes alone.
  const auto sig_line = decode_line((*lines)[1], 2 + 8 + 64);
  const auto global_line = decode_line((*lines)[3], 64);
  if (!sig_line || !global_line || (*sig_line)[0] != 'E') return std::nullopt;
  MinisignSignature sig;
  // "ED" marks the prehashed form, "Ed" the plain one; any other second byte is refused.
  if ((*sig_line)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*sig_line)[1] != 'd') {
    return std::nullopt;
  }
  std::copy_n(sig_line->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(sig_line->begin() + 10, 64, sig.signature.begin());
  // Kept byte for byte, since the global signature covers exactly this text.
  sig.trusted_comment = std::string((*lines)[2].substr(kTrustedPrefix.size()));
  std::copy_n(global_line->begin(), 64, sig.global_signature.begin());
  return sig;
}

SignatureCheck verify_package(std::span<const std::uint8_t> package, std::string_view signature,
                              std::string_view public_key, std::string_view announced_version) {
  const auto key = decode_public_key(public_key);
  if (!key) return SignatureCheck::BadPublicKey;
  const auto sig = decode_signature(signature);
  if (!sig) return SignatureCheck::BadSignatureText;
  // Key ids are compared before any signature work.
  if (sig->key_id != key->key_id) return SignatureCheck::OtherKey;

  int bytes_ok = -1;
  if (sig->prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // In the prehashed form the 64-byte BLAKE2b hash of the whole package is what was signed.
    crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
    bytes_ok = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(),
                                           key->key.data());
  } else {
    bytes_ok = crypto_sign_verify_detached(sig->signature.data(), package.data(), package.size(),
                                           key->key.data());
  }
  if (bytes_ok != 0) return SignatureCheck::Invalid;

  // The global signature covers the signature bytes followed by the trusted comment, so the
  // comment cannot change without failing here.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(),
                                  key->key.data()) != 0) {
    return SignatureCheck::Invalid;
  }
  // The version is read only after both signatures passed, so it comes from an authenticated
  // comment.
  if (!signed_version_matches(sig->trusted_comment, announced_version)) {
    return SignatureCheck::VersionMismatch;
  }
  return SignatureCheck::Valid;
}

}  // namespace quindo::updates
