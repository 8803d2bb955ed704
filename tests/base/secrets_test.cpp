#include "base/auth/secrets.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "base/term/ui.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using testing::compact;
using testing::json;

class SecretsTest : public ::testing::Test {
 protected:
  SecretsTest() {
    registerSecret("crvs_live_0123456789");
    registerSecret("crvs_live_0123456789_long");  // contains the other: masked whole
    registerSecret("abc");                        // too short to mask as text
  }
  ~SecretsTest() override { forgetSecretsForTesting(); }
};

TEST_F(SecretsTest, TextsLoseEveryKnownSecretAndURLPassword) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"HTTP 401: Authorization: Bearer crvs_live_0123456789 echoed",
       "HTTP 401: Authorization: Bearer xxxxx echoed"},
      {"crvs_live_0123456789_long and crvs_live_0123456789", "xxxxx and xxxxx"},
      {"https://reader:pw@feeds.example.com/rss", "https://reader:xxxxx@feeds.example.com/rss"},
      {"Get \"http://u:p%40ss@h.example:8080/x?a=b\": refused",
       "Get \"http://u:xxxxx@h.example:8080/x?a=b\": refused"},
      {"https://user@host.example/no-password", "https://user@host.example/no-password"},
      {"https://host.example/path?mail=a@b.example", "https://host.example/path?mail=a@b.example"},
      {"abc stays: short secrets are not masked as text",
       "abc stays: short secrets are not masked as text"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskSecrets(c.text), c.want) << c.text;
}

TEST_F(SecretsTest, ValuesAreMaskedInTextsAndKeys) {
  Value doc = json(R"({"source_errors": {"major_news_feed": {
      "https://reader:hunter2@feeds.example.com/rss": "HTTP 403: key crvs_live_0123456789"}},
      "monitor": {"feed_urls": ["https://reader:hunter2@feeds.example.com/rss"], "limit": 3}})");
  EXPECT_EQ(compact(maskSecretsIn(doc)),
            R"({"monitor":{"feed_urls":["https://reader:xxxxx@feeds.example.com/rss"],"limit":3},)"
            R"("source_errors":{"major_news_feed":{"https://reader:xxxxx@feeds.example.com/rss":)"
            R"("HTTP 403: key xxxxx"}}})");
}

TEST_F(SecretsTest, TerminalLinesAreMasked) {
  std::ostringstream err;
  uiError(err, "store failed for crvs_live_0123456789");
  EXPECT_EQ(err.str().find("crvs_live"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("xxxxx"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace tidewire
