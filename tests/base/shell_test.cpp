#include "base/sys/shell.hpp"

#include <gtest/gtest.h>

namespace tidewire {
namespace {

TEST(Shell, QuotesAnythingBeyondTheSafeCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"acme-robotics", "acme-robotics"},
      {"/usr/bin/tidewire_2.0", "/usr/bin/tidewire_2.0"},
      {"", "''"},
      {"Acme Robotics", "'Acme Robotics'"},
      {"O'Brien", "'O'\\''Brien'"},
      {"$(rm -rf ~)", "'$(rm -rf ~)'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(shellQuote(text), quoted) << text;
}

}  // namespace
}  // namespace tidewire
