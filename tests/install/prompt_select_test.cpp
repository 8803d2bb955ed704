/*
 * Checks that splitKeys cuts one buffer holding several key presses into single keys, that
 * decodeSelectKey maps each to a selectKey, that four inputs abort, and that unknown keys are
 * Other.
 */
#include "install/prompt_select.hpp"

#include <gtest/gtest.h>

namespace tidewire {
namespace {

TEST(PromptSelect, KeysThatArriveTogetherAreReadOneByOne) {
  std::vector<selectKey> keys;
  for (const std::string& key : splitKeys("\x1b[Bjk\x1bOA\r")) keys.push_back(decodeSelectKey(key));
  EXPECT_EQ(keys, (std::vector<selectKey>{selectKey::Down, selectKey::Down, selectKey::Up,
                                          selectKey::Up, selectKey::Choose}));
  for (const char* abort : {"\x03", "\x1b", "q", "\x04"}) {
    EXPECT_EQ(decodeSelectKey(abort), selectKey::Abort) << abort;
  }
  EXPECT_EQ(decodeSelectKey("x"), selectKey::Other);
}

}  // namespace
}  // namespace tidewire
