// minisign public keys and signatures (Base64 texts of the files minisign writes) and the check
// that a package was signed by the release key for the version announced.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quindo::updates {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};  // Ed25519
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signed over the BLAKE2b-512 hash of the bytes; "Ed": the bytes
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// `base64_file` is the Base64 text of a two-line public-key file. nullopt when it does not decode.
std::optional<MinisignPublicKey> decode_public_key(std::string_view base64_file);

// `base64_file` is the Base64 text of a four-line signature file. nullopt when it does not decode.
std::optional<MinisignSignature> decode_signature(std::string_view base64_file);

enum class SignatureCheck {
  Valid,
  BadPublicKey,
  BadSignatureText,
  OtherKey,         // the signature names another key id
  Invalid,          // the bytes or the trusted comment do not match the signature
  VersionMismatch,  // the trusted comment's "version:" field names another version
};

// Verifies as minisign does, then the signed version: the first tab-separated field of the trusted
// comment that begins with "version:" must name `announced_version` (absent field: accepted).
SignatureCheck verify_package(std::span<const std::uint8_t> package, std::string_view signature,
                              std::string_view public_key, std::string_view announced_version);

}  // namespace quindo::updates
