/*
 * Checks http_get against a local HTTPS test server that serves a temporary folder holding one
 * 1000-byte file. The suite builds the folder and the server once, and each test first asserts
 * that the server is running. The get helper fills in the server's base URL, a JSON accept type, a
 * body limit and, by default, the server's CA file. The tests cover which bodies are kept, the
 * size bound, refusal of plain HTTP, unverified certificates and bad redirects, and unreachable or
 * malformed URLs.
 */
#include "updates/http_client.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quindo::updates {
namespace {

namespace fs = std::filesystem;

class HttpClientTest : public ::testing::Test {
 protected:
  // All tests share one server through these static pointers. Teardown deletes the server before
  // the folder it serves from.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    testing::write_bytes(dir_->path() / "small.bin", std::string(1000, 'x'));
    server_ = new testing::HttpsServer(dir_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(server_->running()); }

  // When trust_server is false, an empty CA path is passed instead of the server's CA file. That
  // is how the certificate test makes verification fail.
  static HttpResponse get(const std::string& path, std::size_t max = 1 << 20,
                          bool trust_server = true) {
    return http_get({server_->base_url() + path, "application/json", max,
                     trust_server ? server_->ca_file().string() : std::string()});
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::HttpsServer* server_ = nullptr;
};

TEST_F(HttpClientTest, ReadsSuccessfulBodiesOnly) {
  auto r = get("/small.bin");
  EXPECT_EQ(r.outcome, HttpOutcome::Completed);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::vector<std::uint8_t>(1000, 'x'));
  EXPECT_GE(r.body.capacity(), 1000u);

  // These statuses still count as Completed, with the status kept and the body left empty.
  for (const long status : {204L, 404L, 500L}) {
    r = get("/status/" + std::to_string(status) + "/x");
    EXPECT_EQ(r.outcome, HttpOutcome::Completed);
    EXPECT_EQ(r.status, status);
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(HttpClientTest, BodiesAreBounded) {
  // A limit equal to the body's 1000 bytes passes, while a limit one byte lower gives TooLarge.
  EXPECT_EQ(get("/small.bin", 1000).outcome, HttpOutcome::Completed);
  EXPECT_EQ(get("/small.bin", 999).outcome, HttpOutcome::TooLarge);
}

TEST_F(HttpClientTest, HttpsOnlyWithVerifiedCertificates) {
  EXPECT_EQ(get("/small.bin", 1 << 20, false).outcome, HttpOutcome::Transport);
  // The port is the text after the last colon of the base URL. It is reused to reach the same
  // server over plain HTTP and through another loopback address.
  const std::string port = server_->base_url().substr(server_->base_url().rfind(':') + 1);
  EXPECT_EQ(http_get({"http://127.0.0.1:" + port + "/small.bin", "*/*", 1 << 20,
                      server_->ca_file().string()})
                .outcome,
            HttpOutcome::Transport);
  // The certificate names 127.0.0.1 and localhost only.
  EXPECT_EQ(http_get({"https://127.0.0.2:" + port + "/small.bin", "*/*", 1 << 20,
                      server_->ca_file().string()})
                .outcome,
            HttpOutcome::Transport);

  const auto https_redirect = get("/redirect/x?to=" + server_->base_url() + "/small.bin");
  EXPECT_EQ(https_redirect.status, 200);
  EXPECT_EQ(https_redirect.body.size(), 1000u);
  EXPECT_EQ(get("/redirect/x?to=http://127.0.0.1:" + port + "/small.bin").outcome,
            HttpOutcome::Transport);
  EXPECT_EQ(get("/redirect-loop").outcome, HttpOutcome::Transport);  // ends after five
}

TEST_F(HttpClientTest, UnreachableServerIsATransportError) {
  EXPECT_EQ(http_get({"https://127.0.0.1:9/x", "*/*", 100, {}}).outcome, HttpOutcome::Transport);
  EXPECT_EQ(http_get({"not a url", "*/*", 100, {}}).outcome, HttpOutcome::Transport);
}

}  // namespace
}  // namespace quindo::updates
