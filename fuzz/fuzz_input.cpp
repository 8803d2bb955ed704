/*
 * Builds one temporary directory per process that serves as HOME and working directory. The same
 * step installs hooks that pin the environment, clock and terminal, and turns the self-update step
 * into a no-op. writeHomeFile drops fuzz text into that directory for the readers under test.
 */
#include "fuzz_input.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "base/core/system.hpp"
#include "cli/dispatch.hpp"

namespace tidewire::fuzz {

const std::string& isolatedHome() {
  // A function-local static runs this setup only on the first call; later calls return the same
  // path without reinstalling hooks.
  static const std::string home = [] {
    char pattern[] = "/tmp/tidewire-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    std::string path = made;
    // A static copy is needed because atexit takes a captureless function, which cannot capture
    // path.
    static std::string removeAtExit = path;
    std::atexit([] {
      std::error_code ignored;
      // The error_code overload keeps a failed removal at exit from throwing.
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    SystemHooks hooks;
    hooks.env = std::map<std::string, std::string>{{"HOME", path}, {"NO_COLOR", "1"}};
    hooks.cwd = std::optional<std::string>(path);
    hooks.clock = [] { return TimePoint(std::chrono::seconds(1778000000)); };
    hooks.terminal = [](int) { return false; };
    installSystemHooks(std::move(hooks));
    setAutoUpdateHook([](const std::vector<std::string>&, std::ostream&) {
      return autoUpdateOutcome{};
    });
    return path;
  }();
  return home;
}

std::string writeHomeFile(const std::string& name, std::string_view text) {
  std::string path = isolatedHome() + "/" + name;
  // Creating parents lets names like ".tidewire/credentials.json" work, and trunc drops text left
  // by an earlier input.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  return path;
}

}  // namespace tidewire::fuzz
