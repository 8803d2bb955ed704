// Shared test helpers: a temporary directory that cleans up after itself and
// a scoped fake of the outside world (environment, working directory, clock,
// terminal detection) so tests never touch the real machine.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/core/system.hpp"
#include "base/json/json.hpp"

namespace tidewire::testing {

/// A fresh directory under the system temp dir, removed recursively on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() joined with a relative name.
  std::string file(const std::string& name) const;
  /// Writes a file (parents created) and returns its full path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

/// Replaces the system seams while alive: the environment becomes exactly
/// `env` (HOME defaults to a fresh temp dir), the working directory `cwd`,
/// the clock a fixed instant when set, terminals none. Restores on destruction.
class ScopedSystem {
 public:
  ScopedSystem();
  ~ScopedSystem();
  ScopedSystem(const ScopedSystem&) = delete;
  ScopedSystem& operator=(const ScopedSystem&) = delete;

  void setEnv(const std::string& name, const std::string& value);
  void unsetEnv(const std::string& name);
  void setCwd(std::optional<std::string> dir);
  /// Fixes the clock at an RFC 3339 instant ("2026-05-01T12:00:00Z").
  void setNow(const std::string& rfc3339);
  void setNow(TimePoint t);
  void setTerminal(bool isTerminal);
  /// The temporary HOME created for this scope.
  const std::string& home() const { return home_.path(); }

 private:
  TempDir home_;
  SystemHooks saved_;
};

/// Reads a whole file (test convenience; fails the test when missing).
std::string slurp(const std::string& path);

/// Parses JSON text written in a test (fails the test on bad JSON).
Value json(const std::string& text);
/// Compact JSON of a value without the final newline, for one-line comparisons.
std::string compact(const Value& v);

}  // namespace tidewire::testing
