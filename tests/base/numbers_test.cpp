#include "base/core/numbers.hpp"

#include <gtest/gtest.h>

#include "base/json/env_numbers.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

TEST(Numbers, RoundHalfAwayFromZero) {
  EXPECT_EQ(roundN(0.125, 2), 0.13);
  EXPECT_EQ(roundN(-0.125, 2), -0.13);
  EXPECT_EQ(roundN(2.5, 0), 3);
  EXPECT_EQ(roundN(0.3334, 3), 0.333);
  EXPECT_EQ(roundN(55.55, 1), 55.6);
}

TEST(Numbers, FromEnvironment) {
  testing::ScopedSystem system;
  system.setEnv("N", "-12");
  system.setEnv("BAD", "12 ");
  system.setEnv("F", "0.5");
  EXPECT_EQ(envInt("N", 3), -12);
  EXPECT_EQ(envInt("BAD", 3), 3);
  EXPECT_EQ(envInt("UNSET", 3), 3);
  EXPECT_EQ(envFloat("F", 1), 0.5);
  EXPECT_EQ(envFloat("BAD", 1), 1);
  for (const char* notFinite : {"NaN", "nan", "inf", "-Infinity", "+Inf", "1e999"}) {
    system.setEnv("F", notFinite);
    EXPECT_EQ(envFloat("F", 1.5), 1.5) << notFinite;
  }
}

}  // namespace
}  // namespace tidewire
