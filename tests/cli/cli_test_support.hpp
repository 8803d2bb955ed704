// In-process runner for CLI tests: runs one invocation through the dispatcher
// with captured streams.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "support/test_support.hpp"
#include "support/build_paths.hpp"

namespace tidewire::testing {

struct CLIResult {
  int status = 0;
  std::string out;
  std::string err;
};

inline CLIResult runCLI(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  CLIResult result;
  result.status = runCLIWithIO(args, in, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

/// A file under tests/data/cli.
inline std::string golden(const std::string& name) {
  return slurp(std::string(testing::testDataDir()) + "/cli/" + name);
}

}  // namespace tidewire::testing
