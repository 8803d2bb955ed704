// Helpers for the coverage tests: a scoped tidewire home and store, an
// in-process runner for the `coverage` command, and a raw look into the
// store's tables.
#pragma once

#include <sqlite3.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coverage/coverage_command.hpp"
#include "support/store_rows.hpp"
#include "support/test_support.hpp"

namespace tidewire::testing {

struct CoverageResult {
  int status = 0;
  std::string out;
  std::string err;
};

/// Runs `coverage` with input as its standard input.
inline CoverageResult runCoverage(const std::vector<std::string>& args,
                                  const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  CoverageResult result;
  result.status = cmdCoverage(args, in, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

/// A fake machine with its tidewire home and default store in a temporary
/// directory.
class CoverageHome {
 public:
  CoverageHome() {
    system_.setEnv("TIDEWIRE_HOME", dir_.file("home"));
    system_.setEnv("TIDEWIRE_STORE", dir_.file("store/monitor.db"));
    system_.setNow("2026-05-01T12:00:00.5Z");
  }
  ScopedSystem& system() { return system_; }
  const TempDir& dir() const { return dir_; }
  std::string home() const { return dir_.file("home"); }
  std::string store() const { return dir_.file("store/monitor.db"); }
  /// Writes an input file outside the home and returns its path.
  std::string input(const std::string& name, const std::string& json) const {
    return dir_.write("in/" + name, json);
  }
  /// Creates a tracker with one keyword.
  void tracker(const std::string& slug) const {
    std::string config = input(slug + ".json", R"({"keywords": ["Lumen X1"]})");
    EXPECT_EQ(runCoverage({"init", slug, "--config", config}).status, 0);
  }

 private:
  TempDir dir_;
  ScopedSystem system_;
};

}  // namespace tidewire::testing
