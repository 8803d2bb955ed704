/*
 * Tests minisign verification against keys and signatures made by the installed minisign tool, and
 * skips each test when the tool is missing or cannot make keys. MinisignKeys makes a key pair in
 * its own temp directory at construction and records whether that worked. sign then writes a
 * message beside the keys and returns the matching .minisig text. The tests cover both signature
 * algorithms, a bare key line, foreign keys, an altered trusted comment and damaged signature or
 * key text.
 */
#include "install/release_signature.hpp"

#include <gtest/gtest.h>

#include "base/core/system.hpp"
#include "base/sys/process.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

/// A minisign key pair made by the real tool, and signatures it makes.
class MinisignKeys {
 public:
  // -W makes a key with no password, so no prompt blocks. Any failure leaves ok_ false, which
  // REQUIRE_MINISIGN turns into a skip.
  MinisignKeys() {
    auto tool = lookPath("minisign");
    if (!tool) return;
    tool_ = *tool;
    auto made = runCaptured({tool_, "-G", "-W", "-p", dir_.file("k.pub"), "-s", dir_.file("k.key")},
                            environment());
    ok_ = made && made->exitStatus == 0;
  }
  bool ok() const { return ok_; }
  std::string publicKey() const { return testing::slurp(dir_.file("k.pub")); }

  /// The signature file of content; legacy signs the content itself instead of its digest.
  std::string sign(const std::string& content, bool legacy = false) const {
    // Each call overwrites the same message file, so the returned signature belongs only to the
    // latest content. "-t ok" sets the trusted comment that the forgery test alters.
    std::string file = dir_.write("message", content);
    std::vector<std::string> argv{tool_, "-S", "-s", dir_.file("k.key"), "-m", file, "-t", "ok"};
    if (legacy) argv.push_back("-l");
    auto signed_ = runCaptured(argv, environment());
    EXPECT_TRUE(signed_ && signed_->exitStatus == 0);
    return testing::slurp(file + ".minisig");
  }

 private:
  testing::TempDir dir_;
  std::string tool_;
  bool ok_ = false;
};

// GTEST_SKIP returns from the current function, so the macro must appear directly in the test body
// before any signing.
#define REQUIRE_MINISIGN(keys) \
  if (!(keys).ok()) GTEST_SKIP() << "minisign is not installed (Debian package minisign)"

TEST(ReleaseSignature, AcceptsBothAlgorithmsFromTheRealTool) {
  MinisignKeys keys;
  REQUIRE_MINISIGN(keys);
  const std::string message = "#!/bin/sh\necho install\n";
  for (bool legacy : {false, true}) {
    std::string signature = keys.sign(message, legacy);
    EXPECT_TRUE(verifyMinisignWithKeyText(message, signature, keys.publicKey())) << legacy;
    // The bare key line works as well as the whole public key file.
    std::string keyLine = keys.publicKey().substr(keys.publicKey().find('\n') + 1);
    EXPECT_TRUE(verifyMinisignWithKeyText(message, signature, keyLine)) << legacy;
    // A single appended byte must fail verification for both algorithms.
    EXPECT_FALSE(verifyMinisignWithKeyText(message + " ", signature, keys.publicKey())) << legacy;
  }
}

TEST(ReleaseSignature, RejectsForeignKeysAndDamagedFiles) {
  MinisignKeys keys;
  MinisignKeys other;
  REQUIRE_MINISIGN(keys);
  const std::string message = "payload";
  const std::string signature = keys.sign(message);

  auto foreign = verifyMinisignWithKeyText(message, other.sign(message), keys.publicKey());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "signature was made by a different key");

  std::string comment = signature;
  // 19 is the length of "trusted comment: ok". The replacement has the same length, so only the
  // signed comment text changes.
  comment.replace(comment.find("trusted comment: ok"), 19, "trusted comment: no");
  auto forged = verifyMinisignWithKeyText(message, comment, keys.publicKey());
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().message, "trusted comment signature verification failed");

  // Empty text, a comment alone, a signature cut before its trusted comment, and a body that is
  // not base64.
  const std::string damaged[] = {
      "",
      "untrusted comment: x\n",
      signature.substr(0, signature.find("trusted comment:")),
      "untrusted comment: x\nnot base64!\ntrusted comment: y\nAAAA\n",
  };
  for (const std::string& text : damaged) {
    EXPECT_FALSE(verifyMinisignWithKeyText(message, text, keys.publicKey())) << text;
  }
  EXPECT_FALSE(parseMinisignPublicKey(""));
  // A short base64 text is refused just like empty text.
  EXPECT_FALSE(parseMinisignPublicKey("RWQ="));
  EXPECT_FALSE(verifyMinisignWithKeyText(message, signature, "untrusted comment: only\n"));
}

}  // namespace
}  // namespace tidewire
