// Stand-in programs for tests: small shell scripts in a temporary bin
// directory that record their argument vector (one argument per line) and
// environment, print a fixed text and exit with a fixed status. Tests put the
// directory on a temporary PATH in place of the real outside program.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tidewire::testing {

class StandInBin {
 public:
  StandInBin();
  /// The directory to put on PATH.
  const std::string& dir() const { return bin_.path(); }
  /// Writes an executable named name that records its call, prints output
  /// and exits with status.
  void add(const std::string& name, int status = 0, const std::string& output = "");
  /// Whether name was called.
  bool called(const std::string& name) const;
  /// The arguments of the last call (without the program path).
  std::vector<std::string> args(const std::string& name) const;
  /// The environment of the last call.
  std::map<std::string, std::string> env(const std::string& name) const;

 private:
  TempDir bin_;
  TempDir log_;
};

}  // namespace tidewire::testing
