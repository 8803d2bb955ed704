// The guided first setup ("setup"): chooses which runtimes receive the skills
// and which one owns scheduled monitor runs (by the rules of runtime_choice),
// offers to install missing runtimes, installs the skills, asks for the
// optional API credentials and launches the chosen agent with the opening
// prompt. "--json" only reports
// what it would recommend. Questions read plain lines from standard input;
// on a real terminal the runtime question is an interactive list.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"
#include "install/prompt_select.hpp"
#include "install/runtime_choice.hpp"

namespace tidewire {

/// The opening prompt the launched agent receives.
inline constexpr std::string_view kSetupPrompt =
    "Use tidewire to set up monitoring for my company.";

/// The install command of a runtime: its override variable, else the default ("" for none).
std::string runtimeInstallCommand(const std::string& key);
/// The launch command as shown to the user ("" for runtimes that are not launched).
std::string setupAgentCommand(const std::string& runtime);

struct setupOptions {
  bool JSON = false;
  std::string Runtime = "auto";
  std::string ScheduleRuntime = "auto";
  bool InstallClaude = false;
  bool Yes = false;
  bool SkipClaudeInstall = false;
  bool NoLaunch = false;
  bool SkipCredentials = false;
};

/// The "--json" document.
Value setupPayload(const setupOptions& options);

class setupWizard {
 public:
  setupWizard(std::istream& in, std::ostream& out, std::ostream& err, setupOptions options);
  /// Runs the whole wizard; an error ends it with exit status 1.
  Status run();

 private:
  std::string prompt(const std::string& question, const std::string& def);
  bool confirm(const std::string& question, bool defaultYes);
  std::optional<std::string> selectSingle(const std::string& question,
                                          const std::vector<selectChoice>& choices,
                                          const std::string& def);
  runtimePair chooseAgentRuntime();
  Result<bool> ensureRuntimeInstalled(const std::string& key, const std::string& purpose);
  Status offerRuntimeInstalls(const std::string& selection, const std::string& purpose);
  Status installSetupSkills(const std::string& selection);
  Status askXBearerToken();
  Status askCorvantisKey();
  void finish(const std::string& scheduler);
  void launchSetupAgent(const std::string& scheduler);
  void printRuntimeInstallCommand(const std::string& key);
  void printSetupContinuationPrompt(const std::string& scheduler);

  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  setupOptions options_;
  bool lineRead_ = false;
  std::set<std::string> offered_;
};

int cmdSetup(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err);

}  // namespace tidewire
