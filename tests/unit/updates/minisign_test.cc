/*
 * Tests verify_package and the minisign decoding helpers, using keys and signatures made at run
 * time in a temporary folder. The fixture makes two keys once per suite. sign writes the content
 * to a numbered file, signs it with the chosen key, remembers the .minisig path, and returns the
 * signature text that verify hands to verify_package with the release public key and an announced
 * version. Each way of failing maps to its own SignatureCheck.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "test_support.h"

namespace quindo::updates {
namespace {

using testing::base64;
using testing::read_text;
using testing::SignOptions;

// Keys and signatures are made by the real minisign tool at run time; no secret key is committed.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    key_ = new testing::SigningKey(testing::make_signing_key(dir_->path(), "release"));
    other_key_ = new testing::SigningKey(testing::make_signing_key(dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete other_key_;
    delete key_;
    delete dir_;
  }

  // Writes `content` to a file and signs it.
  std::string sign(const std::string& content, const SignOptions& options = {},
                   const testing::SigningKey* key = nullptr) {
    // The counter gives each signing in a test its own file, so last_file_ always names the latest
    // signature file.
    const auto file = dir_->path() / ("package-" + std::to_string(counter_++));
    testing::write_bytes(file, content);
    last_file_ = file.string() + ".minisig";
    return testing::sign_file(key ? *key : *key_, file, options);
  }

  // The text of the signature file that sign() made last.
  std::string last_signature_file() const { return read_text(last_file_); }

  static SignOptions legacy() {
    SignOptions options;
    options.legacy = true;
    return options;
  }
  static SignOptions comment(const std::string& text) {
    SignOptions options;
    options.trusted_comment = text;
    return options;
  }

  // Always checks against the release key. The announced version defaults to the plain one used in
  // most cases.
  static SignatureCheck verify(const std::string& content, const std::string& signature,
                               const std::string& version = "1.1.0") {
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    return verify_package(bytes, signature, key_->public_key, version);
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::SigningKey* key_ = nullptr;
  static inline testing::SigningKey* other_key_ = nullptr;
  int counter_ = 0;
  std::string last_file_;
};

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
  const std::string content = "package bytes\n";
  const std::string prehashed = sign(content);
  // Signatures are prehashed by default, and the legacy option gives the other kind. Both must
  // verify.
  EXPECT_TRUE(decode_signature(prehashed)->prehashed);
  EXPECT_EQ(verify(content, prehashed), SignatureCheck::Valid);

  const std::string legacy_signature = sign(content, legacy());
  EXPECT_FALSE(decode_signature(legacy_signature)->prehashed);
  EXPECT_EQ(verify(content, legacy_signature), SignatureCheck::Valid);

  // Empty content can be signed and verified too.
  EXPECT_EQ(verify("", sign("")), SignatureCheck::Valid);
}

TEST_F(MinisignTest, RefusesChangedBytesAndOtherKeys) {
  const std::string content = "package bytes\n";
  for (const bool use_legacy : {false, true}) {
    const std::string signature = sign(content, use_legacy ? legacy() : SignOptions());
    EXPECT_EQ(verify("package bytes!", signature), SignatureCheck::Invalid) << use_legacy;
    // A signature over other bytes is reported as Invalid, not as an unreadable signature.
    EXPECT_EQ(verify("", signature), SignatureCheck::Invalid) << use_legacy;
  }
  // A signature from the other key is told apart from a merely wrong one.
  EXPECT_EQ(verify(content, sign(content, {}, other_key_)), SignatureCheck::OtherKey);
}

TEST_F(MinisignTest, RefusesAChangedSignatureOrTrustedComment) {
  const std::string content = "package bytes\n";
  const std::string signature = sign(content, comment("timestamp:1\tfile:p"));
  // The raw .minisig text is kept because the tests edit it and re-encode it with base64. That
  // shows verify_package expects the Base64 of the whole signature file.
  const std::string text = last_signature_file();

  std::string changed_comment = text;
  // Changing "file:p" to "file:q" edits the signed comment while leaving the second line intact,
  // which must still be caught.
  changed_comment.replace(changed_comment.find("file:p"), 6, "file:q");
  EXPECT_EQ(verify(content, base64(changed_comment)), SignatureCheck::Invalid);

  ASSERT_EQ(verify(content, signature), SignatureCheck::Valid);
  // Change one character of the Ed25519 signature on the second line.
  const std::size_t line2 = text.find('\n') + 1;
  const std::size_t line2_end = text.find('\n', line2);
  std::string line = text.substr(line2, line2_end - line2);
  // Index 20 is swapped between 'A' and 'B', so the character always changes.
  line[20] = line[20] == 'A' ? 'B' : 'A';
  std::string changed_sig = text;
  changed_sig.replace(line2, line.size(), line);
  EXPECT_EQ(verify(content, base64(changed_sig)), SignatureCheck::Invalid);
}

TEST_F(MinisignTest, SignedVersionMustMatchTheAnnouncedOne) {
  const std::string content = "package bytes\n";
  struct Case {
    const char* comment;
    const char* announced;
    SignatureCheck expected;
  } cases[] = {
      {"version:1.1.0", "1.1.0", SignatureCheck::Valid},
      {"timestamp:1\tversion:v1.1.0\tfile:q.tar.gz", "1.1.0", SignatureCheck::Valid},
      {"version:1.2.0", "1.1.0", SignatureCheck::VersionMismatch},
      {"version:1.1.0+build.1", "1.1.0", SignatureCheck::VersionMismatch},
      {"version:1.1.0-rc.1", "1.1.0", SignatureCheck::VersionMismatch},
      {"version:1.1.0\tversion:1.2.0", "1.1.0", SignatureCheck::Valid},  // the first field counts
      {"timestamp:1\tfile:q.tar.gz", "1.1.0", SignatureCheck::Valid},    // no version field
      {"my version:1.2.0", "1.1.0", SignatureCheck::Valid},              // not at a field start
      {"version:", "1.1.0", SignatureCheck::VersionMismatch},
      {"version:nightly", "nightly", SignatureCheck::Valid},  // texts compared when not semver
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify(content, sign(content, comment(c.comment)), c.announced), c.expected)
        << c.comment;
  }
}

TEST_F(MinisignTest, GarbageKeysAndSignaturesFailTheCheck) {
  const std::string content = "package bytes\n";
  const std::string good = sign(content);
  const std::vector<std::uint8_t> bytes(content.begin(), content.end());
  const std::string pub_text = read_text(key_->public_file);
  // Covers empty and non-Base64 keys, Base64 of text that is not a key, a truncated key file, a
  // key line too short, and the unencoded file text.
  for (const std::string& key :
       {std::string(), std::string("!!!!"), base64("hello"), base64("untrusted comment: x\n"),
        base64(pub_text.substr(0, pub_text.size() - 10)), base64("untrusted comment: x\nRWQ=\n"),
        pub_text /* not Base64 of the file */}) {
    EXPECT_EQ(verify_package(bytes, good, key, "1.1.0"), SignatureCheck::BadPublicKey) << key;
  }
  const std::string sig_text = last_signature_file();
  // Covers empty, non-Base64 and garbage signatures, the unencoded file, a file cut before its
  // comment lines, and an oversized 20000-byte input.
  for (const std::string& signature :
       {std::string(), std::string("%%%"), base64("garbage"), sig_text,
        base64(sig_text.substr(0, sig_text.rfind("trusted comment"))),
        base64(std::string(20000, 'a'))}) {
    EXPECT_EQ(verify_package(bytes, signature, key_->public_key, "1.1.0"),
              SignatureCheck::BadSignatureText)
        << signature;
  }
}

TEST(MinisignConfig, TheBuiltInPublicKeyDecodes) {
  // The key built into the configuration must have this exact text length and decode as a public
  // key.
  EXPECT_EQ(config::kUpdatePublicKey.size(), 152u);
  EXPECT_TRUE(decode_public_key(config::kUpdatePublicKey));
}

}  // namespace
}  // namespace quindo::updates
