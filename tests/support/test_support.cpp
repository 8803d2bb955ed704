/*
 * Provides test scaffolding: TempDir owns a uniquely named directory for its lifetime, and
 * ScopedSystem installs system hooks that fake the environment, working directory, clock and
 * terminal checks, keeping the hooks it replaced to reinstall on destruction. Its setters edit
 * whichever hooks are installed at that moment, and each scope reinstalls exactly what it saved,
 * so nested scopes end in reverse order.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/core/system.hpp"
#include "base/time/time.hpp"

namespace tidewire::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tidewire-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place with unique characters and creates the directory for the
  // current user only.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are swallowed so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
  return path_ + "/" + name;
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::filesystem::path full = file(name);
  // A name with subdirectories, such as a/b.txt, gets its parents created first.
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full.string();
}

ScopedSystem::ScopedSystem() {
  SystemHooks hooks;
  // The environment holds only HOME, and no clock is set here until setNow.
  hooks.env = std::map<std::string, std::string>{{"HOME", home_.path()}};
  hooks.cwd = std::optional<std::string>(home_.path());
  hooks.terminal = [](int) { return false; };
  saved_ = installSystemHooks(std::move(hooks));
}

ScopedSystem::~ScopedSystem() {
  installSystemHooks(std::move(saved_));
}

void ScopedSystem::setEnv(const std::string& name, const std::string& value) {
  (*systemHooks().env)[name] = value;
}

void ScopedSystem::unsetEnv(const std::string& name) {
  systemHooks().env->erase(name);
}

void ScopedSystem::setCwd(std::optional<std::string> dir) {
  systemHooks().cwd = std::move(dir);
}

void ScopedSystem::setNow(const std::string& rfc3339) {
  auto parsed = parseRFC3339(rfc3339);
  // Text that does not parse throws instead of leaving the clock as it was.
  if (!parsed) throw std::invalid_argument("bad test time: " + rfc3339);
  setNow(*parsed);
}

void ScopedSystem::setNow(TimePoint t) {
  systemHooks().clock = [t] { return t; };
}

void ScopedSystem::setTerminal(bool isTerminal) {
  systemHooks().terminal = [isTerminal](int) { return isTerminal; };
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Value json(const std::string& text) {
  auto parsed = parseJSON(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Value();
}

std::string compact(const Value& v) {
  std::string out = toJSONCompact(v);
  // Only one trailing newline is dropped.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tidewire::testing
