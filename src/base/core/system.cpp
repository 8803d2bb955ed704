#include "base/core/system.hpp"

#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace tidewire {
namespace {

SystemHooks& hooks() {
  static SystemHooks installed;
  return installed;
}

}  // namespace

SystemHooks installSystemHooks(SystemHooks next) {
  SystemHooks previous = std::move(hooks());
  hooks() = std::move(next);
  return previous;
}

SystemHooks& systemHooks() {
  return hooks();
}

std::optional<std::string> lookupEnv(const std::string& name) {
  if (const auto& fake = hooks().env) {
    auto it = fake->find(name);
    if (it == fake->end()) return std::nullopt;
    return it->second;
  }
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string getEnv(const std::string& name) {
  return lookupEnv(name).value_or("");
}

std::map<std::string, std::string> environment() {
  if (hooks().env) return *hooks().env;
  std::map<std::string, std::string> all;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    all.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
  return all;
}

std::optional<std::string> workingDir() {
  if (hooks().cwd) return *hooks().cwd;
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

TimePoint now() {
  if (hooks().clock) return hooks().clock();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now());
}

bool isTerminal(int fd) {
  if (hooks().terminal) return hooks().terminal(fd);
  return isatty(fd) == 1;
}

}  // namespace tidewire
