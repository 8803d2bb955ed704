/*
 * Tests that sha1Hex returns the lowercase hex SHA-1 digest for known inputs, including text with
 * an embedded NUL byte. It also checks that eight threads hashing together over many rounds get
 * the same digests as single-threaded calls.
 */
#include "base/text/hashing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tidewire {
namespace {

TEST(Sha1Hex, KnownDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(sha1Hex(text), digest) << text;
}

TEST(Sha1Hex, ThreadsHashAtTheSameTime) {
  std::vector<std::string> texts, digests;
  for (int i = 0; i < 64; ++i) {
    texts.push_back(std::string(static_cast<size_t>(i * 37), 'x') + std::to_string(i));
    digests.push_back(sha1Hex(texts.back()));
  }
  // Each thread counts its mismatches in its own slot, so no two threads write the same counter.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (size_t i = 0; i < texts.size(); ++i) {
          if (sha1Hex(texts[i]) != digests[i]) ++wrong[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace tidewire
