/*
 * The guided setup command: cmdSetup parses its flags and either prints the recommendation
 * document from setupPayload or runs a setupWizard. The wizard's run takes a fixed order: choose
 * the skill runtimes and the scheduler, offer to install missing runtimes, install skills, make
 * sure the scheduler is usable and has skills, ask for optional credentials, then launch the agent
 * or print how to launch it. Every typed question goes through prompt, which confirm and the list
 * fallback build on. lineRead_ records whether any line was really answered, and offered_ limits
 * each runtime's install offer to once per run.
 */
#include "install/setup_wizard.hpp"

#include <unistd.h>

#include <iostream>

#include "base/auth/credentials.hpp"
#include "base/core/system.hpp"
#include "base/sys/paths.hpp"
#include "base/sys/process.hpp"
#include "base/sys/shell.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "install/auth_commands.hpp"
#include "install/corvantis_service.hpp"
#include "install/doctor.hpp"
#include "install/install.hpp"
#include "install/release_settings.hpp"
#include "install/runtime_choice.hpp"
#include "install/runtimes.hpp"
#include "install/workspace.hpp"

namespace tidewire {
namespace {

/// How each scheduler runtime is launched for the setup conversation.
struct launchRecipe {
  std::string_view runtime;
  std::vector<std::string> args;  // program first
  // True means the setup prompt is passed as an argument; false means the program opens an
  // interactive session, so the prompt must be printed for the user to send, and the launch
  // command is shown without quoting.
  bool promptOnCommandLine;
};

// Built once on first call; codex and claude receive kSetupPrompt as their last argument, while
// hermes is started as "hermes chat" with no prompt.
const std::vector<launchRecipe>& launchRecipes() {
  static const std::vector<launchRecipe> recipes = {
      {"codex", {"codex", std::string(kSetupPrompt)}, true},
      {"claude", {"claude", std::string(kSetupPrompt)}, true},
      {"hermes", {"hermes", "chat"}, false},
  };
  return recipes;
}

// Linear search by runtime word; nullptr for any runtime without a recipe (openclaw, "manual",
// unknown words), which finish treats as a manual setup.
const launchRecipe* launchFor(const std::string& runtime) {
  for (const launchRecipe& entry : launchRecipes()) {
    if (entry.runtime == runtime) return &entry;
  }
  return nullptr;
}

/// Install commands: override variable and default, per runtime.
struct installCommandRow {
  std::string_view runtime;
  std::string_view variable;
  std::string_view fallback;  // empty: built at run time (claude)
};

// Matched by key in runtimeInstallCommand, so order does not matter; claude is the only row with
// an empty fallback, which makes its default command come from claudeInstallCommand.
constexpr installCommandRow kInstallCommands[] = {
    {"codex", "TIDEWIRE_CODEX_INSTALL_COMMAND", "npm install -g @openai/codex"},
    {"claude", "TIDEWIRE_CLAUDE_INSTALL_COMMAND", ""},
    {"hermes", "TIDEWIRE_HERMES_INSTALL_COMMAND", "npm install -g hermes-agent"},
    {"openclaw", "TIDEWIRE_OPENCLAW_INSTALL_COMMAND", "npm install -g openclaw"},
};

/// Downloads the Claude Code installer to a temporary file, checks it against
/// the pinned SHA-256 and only then runs it; without a pinned checksum there
/// is no command ("") rather than one that runs an unverified script.
std::string claudeInstallCommand() {
  std::string sha = std::string(claudeInstallerSHA256());
  if (sha.empty()) return "";
  // The steps are chained with &&, so a failed download or a checksum mismatch stops the chain
  // before bash runs; sha256sum -c reads a "<hash>  <path>" line from standard input, and the EXIT
  // trap removes the temporary file either way.
  return fmt::format(
      "tmp=\"$(mktemp)\" && trap 'rm -f \"$tmp\"' EXIT && curl -fsSL {} -o \"$tmp\" && "
      "echo {}\"  $tmp\" | sha256sum -c --quiet - && bash \"$tmp\"",
      shellQuote(claudeInstallerURL()), shellQuote(sha));
}

// "not detected" is checked first, so only a detected runtime can be marked "recommended", e.g.
// hermes detected and also first on the search path gives "recommended".
std::string runtimeChoiceHint(const std::string& key) {
  if (!runtimeDetected(key)) return "not detected";
  return key == recommendedScheduleRuntime() ? "recommended" : "detected";
}

// The list keeps a fixed order, hermes, openclaw, claude, codex, then an "Other/manual" entry
// whose value is "manual".
std::vector<selectChoice> runtimeChoices() {
  std::vector<selectChoice> choices;
  for (const char* key : {"hermes", "openclaw", "claude", "codex"}) {
    choices.push_back({key, runtimeLabel(key), runtimeChoiceHint(key)});
  }
  choices.push_back({"manual", "Other/manual", "copy instructions"});
  return choices;
}

// An empty answer counts as a skip, so pressing Enter or closed input leaves the credential unset.
bool isSkipAnswer(const std::string& answer) {
  std::string lower = toLower(answer);
  return lower.empty() || lower == "skip" || lower == "s";
}

// The bundle root's skills directory, or <home>/tidewire/skills when the root cannot be found, so
// the manual instructions always name a path.
std::string manualSkillsDir() {
  auto root = tidewireRoot();
  return joinPath(root ? *root : joinPath(tidewireHome(), "tidewire"), "skills");
}

}  // namespace

// The override is trimmed, so a variable holding only white space counts as unset; an unknown key
// yields "", and claude's default is rebuilt on every call.
std::string runtimeInstallCommand(const std::string& key) {
  for (const installCommandRow& entry : kInstallCommands) {
    if (entry.runtime != key) continue;
    std::string override = trim(getEnv(std::string(entry.variable)));
    if (!override.empty()) return override;
    return entry.fallback.empty() ? claudeInstallCommand() : std::string(entry.fallback);
  }
  return "";
}

// Display only: arguments of prompt-carrying recipes are shell-quoted because the prompt contains
// spaces, e.g. codex 'Use tidewire to …'; launchSetupAgent runs the unquoted args itself.
std::string setupAgentCommand(const std::string& runtime) {
  const launchRecipe* entry = launchFor(runtime);
  if (entry == nullptr) return "";
  if (!entry->promptOnCommandLine) return join(entry->args, " ");
  std::vector<std::string> quoted;
  for (const std::string& arg : entry->args) quoted.push_back(shellQuote(arg));
  return join(quoted, " ");
}

// Reads the environment, the search path and stored credentials only; recommended_runtime follows
// options.Runtime, while recommended_scheduler comes from what is on the search path, not from the
// flags.
Value setupPayload(const setupOptions& options) {
  std::string recommended = selectSetupRuntime(options.Runtime);
  std::string scheduler = recommendedScheduleRuntime();
  Value payload = Value::emptyObject();
  payload["tidewire_home"] = tidewireHome();
  payload["monitors_dir"] = monitorsDir();
  payload["runtimes"] = runtimeStatus();
  payload["recommended_runtime"] = recommended;
  payload["recommended_runtime_label"] = runtimeLabel(recommended);
  payload["recommended_scheduler"] = scheduler;
  payload["scheduler_label"] = runtimeLabel(scheduler);
  payload["claude_installed"] = commandAvailable("claude");
  payload["claude_install_command"] = runtimeInstallCommand("claude");
  Value auth = Value::emptyObject();
  auth["corvantis_configured"] = !loadAPIKey().value.empty();
  auth["x_api_configured"] = xAPIConfigured();
  payload["auth"] = auth;
  payload["agent_command"] = setupAgentCommand(scheduler);
  payload["agent_prompt"] = kSetupPrompt;
  return payload;
}

// ---- The wizard ------------------------------------------------------------------------

setupWizard::setupWizard(std::istream& in, std::ostream& out, std::ostream& err,
                         setupOptions options)
    : in_(in), out_(out), err_(err), options_(std::move(options)) {}

// With a default and --yes, the default is echoed and returned without reading; a bad stream
// returns the default, and at end of input a newline is printed so later output starts on a fresh
// line.
std::string setupWizard::prompt(const std::string& question, const std::string& def) {
  std::string marker = uiColorEnabled(out_) ? "\x1b[1m\x1b[32m?\x1b[0m" : "?";
  if (!def.empty()) {
    out_ << marker << ' ' << question << " [" << def << "]: ";
    if (options_.Yes) {
      out_ << def << '\n';
      return def;
    }
  } else {
    out_ << marker << ' ' << question << ": ";
  }
  out_.flush();
  std::string line;
  std::getline(in_, line);
  if (in_.bad()) return def;
  if (in_.eof()) {
    out_ << '\n';
  } else {
    // Set only when a whole line was read, never reset; confirm relies on it to tell a pressed
    // Enter from closed input.
    lineRead_ = true;
  }
  std::string answer = trim(line);
  return answer.empty() ? def : answer;
}

// The inner prompt gets an empty default, so its --yes shortcut never applies here; an empty
// answer means yes only for a default-yes question after some line has been read in this run, so
// closed standard input never approves anything.
bool setupWizard::confirm(const std::string& question, bool defaultYes) {
  if (options_.Yes) {
    out_ << question << " yes\n";
    return true;
  }
  std::string answer = toLower(prompt(question + (defaultYes ? " [Y/n]" : " [y/N]"), ""));
  if (answer == "y" || answer == "yes") return true;
  return answer.empty() && defaultYes && lineRead_;
}

// Returns nullopt when standard input or output is not a terminal, TERM is "dumb", or --yes is
// set, so the caller falls back to a typed prompt; the highlighted row is the last choice whose
// value equals def, else the first.
std::optional<std::string> setupWizard::selectSingle(const std::string& question,
                                                     const std::vector<selectChoice>& choices,
                                                     const std::string& def) {
  std::string term = toLower(trim(getEnv("TERM")));
  if (!isTerminal(0) || !isTerminal(1) || term == "dumb" || options_.Yes) return std::nullopt;
  size_t selected = 0;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].value == def) selected = i;
  }
  out_.flush();
  std::optional<std::string> answer = selectOnTerminal(0, 1, question, choices, selected);
  if (!answer) return std::nullopt;
  // A pick from the terminal list counts as an answered line for later confirm defaults.
  lineRead_ = true;
  for (const selectChoice& choice : choices) {
    if (choice.value == *answer) uiKV(out_, "selected", choice.label);
  }
  return answer;
}

// When explicitRuntimePair accepts the flags, the pair is shown and returned without asking;
// otherwise a detection table is printed, and the list or typed answer goes with the default to
// setupAndScheduleRuntime.
runtimePair setupWizard::chooseAgentRuntime() {
  if (auto pair = explicitRuntimePair(options_.Runtime, options_.ScheduleRuntime)) {
    uiSection(out_, "agent runtime");
    uiKV(out_, "skills", runtimeSelectionLabel(pair->selection));
    uiKV(out_, "schedule",
         findRuntimeTarget(pair->scheduler) || pair->scheduler == "manual" ? runtimeLabel(pair->scheduler)
                                                                    : pair->scheduler);
    return *pair;
  }
  std::string def = defaultAgentRuntime(options_.Runtime, options_.ScheduleRuntime);
  uiSection(out_, "agent runtime");
  uiNote(out_, "this installs Tidewire skills and owns scheduled runs.");
  uiNote(out_, "scheduled runs stay inside an agent harness, not system cron.");
  out_ << "\nSupported agent runtimes:\n";
  for (const runtimeTarget& target : runtimeTargets()) {
    out_ << fmt::format("  {:<10} {:<14} {}\n", target.Key, target.Label,
                        runtimeCLIInstalled(target) ? "detected" : "not detected");
  }
  out_ << fmt::format("  {:<10} {:<14} {}\n", "other", "Manual", "copy instructions") << '\n';
  const std::string question = "Which agent should run Tidewire?";
  std::optional<std::string> answer = selectSingle(question, runtimeChoices(), def);
  // Reached for non-terminals and --yes; with --yes, prompt returns def unread.
  if (!answer) answer = prompt(question + " [hermes,openclaw,claude,codex,other]", def);
  return setupAndScheduleRuntime(*answer, def);
}

// Three outcomes: claude without a pinned checksum gets its own note, any other empty command a
// generic note, otherwise the command itself is printed.
void setupWizard::printRuntimeInstallCommand(const std::string& key) {
  std::string command = runtimeInstallCommand(key);
  if (command.empty() && key == "claude") {
    uiNote(out_,
           "this build pins no checksum for the Claude Code installer, so setup does not run it: "
           "install Claude Code yourself (or set TIDEWIRE_CLAUDE_INSTALL_COMMAND), then rerun "
           "tidewire setup.");
    return;
  }
  if (command.empty()) {
    uiNote(out_, "install {}, then rerun tidewire setup.", runtimeLabel(key));
    return;
  }
  uiNote(out_, "to install {}, run:", runtimeLabel(key));
  out_ << "  " << command << '\n';
}

// True means usable, false means not ready but setup goes on, and an error comes only from an
// install that was attempted and failed. offered_ makes a second call for the same undetected key
// return false silently, e.g. a declined claude for skills is not offered again as scheduler.
Result<bool> setupWizard::ensureRuntimeInstalled(const std::string& key,
                                                 const std::string& purpose) {
  if (key == "manual" || key == "other") return true;
  if (!isRuntimeKey(key)) return false;
  if (runtimeDetected(key)) return true;
  if (!offered_.insert(key).second) return false;
  const std::string label = runtimeLabel(key);
  uiWarn(out_, "{} is selected for {} but is not installed.", label, purpose);
  printRuntimeInstallCommand(key);
  if (runtimeInstallCommand(key).empty()) return false;  // nothing setup could run
  if (key == "claude" && options_.SkipClaudeInstall) {
    uiNote(out_, "skipped Claude Code install prompt.");
    return false;
  }
  // --yes preapproves any runtime and --install-claude only claude; otherwise the question
  // defaults to no.
  bool preapproved = options_.Yes || (key == "claude" && options_.InstallClaude);
  if (!preapproved && !confirm(fmt::format("Install {} now?", label), false)) {
    uiNote(out_, "skipped {} install.", label);
    return false;
  }
  std::string command = runtimeInstallCommand(key);
  if (command.empty()) return false;
  out_ << '\n';
  uiInfo(out_, "Installing {}...", label);
  // The command runs under bash -c with the current environment, its output attached to the
  // wizard's streams.
  auto bash = lookPath("bash");
  if (!bash) return fail("{} install failed: bash is not on PATH", label);
  auto outcome = runAttached({*bash, "-c", command}, environmentEntries(), out_, err_);
  if (!outcome) return fail("{} install failed: {}", label, outcome.error().message);
  if (outcome->exitStatus != 0) {
    return fail("{} install failed: exit status {}", label, outcome->exitStatus);
  }
  // A zero exit still yields false when the binary is not found afterwards, e.g. installed into a
  // directory not on PATH.
  if (runtimeDetected(key)) return true;
  uiNote(out_,
         "{} installer finished, but `{}` is not on PATH yet. Open a new terminal or update PATH "
         "before launching it.",
         label, findRuntimeTarget(key)->Binary);
  return false;
}

// "none" or an empty selection does nothing; targets are visited in table order, and only an error
// stops the loop, not a false result.
Status setupWizard::offerRuntimeInstalls(const std::string& selection, const std::string& purpose) {
  if (selection.empty() || selection == "none") return {};
  for (const runtimeTarget& target : selectedRuntimes(selection)) {
    auto ready = ensureRuntimeInstalled(target.Key, purpose);
    if (!ready) return fail(ready.error());
  }
  return {};
}

// Needs the bundle root; Force overwrites skills the user already has, and MCP registration is off
// for setup.
Status setupWizard::installSetupSkills(const std::string& selection) {
  auto root = tidewireRoot();
  if (!root) return fail(root.error());
  installOptions options;
  options.Source = *root;
  options.Runtimes = selection;
  options.Force = true;
  options.MCP = false;
  options.StrictMCP = false;
  options.Invocation = tidewireCLIInvocation();
  return installRuntimeSkills(out_, err_, options, installRepo(), installRef());
}

// An already configured token skips the question; the token is written through writeTidewireEnv.
Status setupWizard::askXBearerToken() {
  out_ << '\n';
  if (xAPIConfigured()) {
    uiSuccess(out_, "X API bearer token already configured.");
    return {};
  }
  uiSectionExact(out_, "Configure X API (Optional)");
  uiKV(out_, "used for", "X News, X trends, and X post search");
  uiKV(out_, "stored in", "~/.tidewire/.env with user-only permissions");
  uiKV(out_, "get one", xBearerTokenDocsURL());
  std::string token = prompt("X bearer token (press Enter to skip)", "");
  if (isSkipAnswer(token)) {
    uiNote(out_, "skipped X API key.");
    return {};
  }
  if (auto saved = writeTidewireEnv({{"X_BEARER_TOKEN", token}}); !saved)
    return fail(saved.error());
  uiSuccess(out_, "saved X API bearer token to ~/.tidewire/.env.");
  return {};
}

// The key is checked with checkCorvantisKey before saving, and an invalid key ends the wizard with
// an error rather than a skip.
Status setupWizard::askCorvantisKey() {
  out_ << '\n';
  if (!loadAPIKey().value.empty()) {
    uiSuccess(out_, "Corvantis API key already configured.");
    return {};
  }
  uiSectionExact(out_, "Configure Corvantis API (Optional)");
  uiKV(out_, "used for", "live news search, media database, find journalists");
  uiKV(out_, "stored in", "~/.tidewire/credentials.json");
  uiKV(out_, "get one", corvantisKeyPageURL());
  std::string key = prompt("Corvantis API key (press Enter to skip)", "");
  if (isSkipAnswer(key)) {
    uiNote(out_, "skipped Corvantis API key.");
    return {};
  }
  if (auto valid = checkCorvantisKey(key); !valid) {
    return fail("invalid Corvantis API key: {}", valid.error().message);
  }
  auto path = writeCredentials(key);
  if (!path) return fail(path.error());
  uiSuccess(out_, "saved Corvantis credentials to {}.", *path);
  return {};
}

void setupWizard::printSetupContinuationPrompt(const std::string& scheduler) {
  out_ << '\n';
  uiSection(out_, "continue setup");
  uiNote(out_, "open {} and send this prompt.", runtimeLabel(scheduler));
  out_ << "\nPrompt:\n" << kSetupPrompt << "\n\n";
}

// REQUIRES a recipe for scheduler, as finish checks; argv[0] is replaced with the path found on
// the search path, and a failed start or non-zero exit only warns and prints the prompt to
// continue by hand.
void setupWizard::launchSetupAgent(const std::string& scheduler) {
  const launchRecipe& entry = *launchFor(scheduler);
  const std::string label = runtimeLabel(scheduler);
  auto program = lookPath(entry.args[0]);
  if (!program) {
    out_ << fmt::format("{} is not on PATH. Run this command when it is available:", entry.args[0])
         << '\n'
         << setupAgentCommand(scheduler) << '\n';
    printSetupContinuationPrompt(scheduler);
    return;
  }
  if (!entry.promptOnCommandLine) {
    uiNote(out_, "{} opens an interactive session — send this prompt first:", label);
    out_ << '\n' << kSetupPrompt << "\n\n";
  }
  std::vector<std::string> argv = entry.args;
  argv[0] = *program;
  auto outcome = runAttached(argv, environmentEntries(), out_, err_);
  if (outcome && outcome->exitStatus == 0) return;
  std::string failure =
      outcome ? fmt::format("exit status {}", outcome->exitStatus) : outcome.error().message;
  uiWarn(out_, "auto-setup did not complete in {}.", label);
  uiNote(out_, "agent command failed: {}", failure);
  printSetupContinuationPrompt(scheduler);
}

// Three paths: manual or other gives copy instructions, a runtime without a recipe gets the prompt
// to send, and the rest are offered a launch.
void setupWizard::finish(const std::string& scheduler) {
  const std::string label = runtimeLabel(scheduler);
  if (scheduler == "manual" || scheduler == "other") {
    uiSection(out_, "manual setup");
    uiNote(out_, "copy the skills, then give your agent this prompt.");
    out_ << "\nCopy every directory under `" << manualSkillsDir()
         << "` into your agent runtime's skills directory, preserving each `SKILL.md`.\n\n"
         << "Prompt:\n"
         << kSetupPrompt << '\n';
    return;
  }
  const launchRecipe* entry = launchFor(scheduler);
  if (entry == nullptr) {
    uiSection(out_, "manual setup");
    uiNote(out_, "{} runs one-shot and can't host an interactive setup session.", label);
    uiNote(out_, "open {} and send this prompt:", label);
    out_ << "\nPrompt:\n" << kSetupPrompt << '\n';
    return;
  }
  uiSection(out_, "launch");
  uiSuccess(out_, "Ready to run low-effort auto-setup in {}.", label);
  out_ << "Command: " << setupAgentCommand(scheduler) << "\n\n";
  // --no-launch skips the question and --yes answers it; with closed input and no line read, the
  // default-yes confirm returns false and nothing is launched.
  if (!options_.NoLaunch && confirm(fmt::format("Run auto-setup in {} now?", label), true)) {
    launchSetupAgent(scheduler);
    return;
  }
  uiNote(out_, "run this command when ready:");
  out_ << setupAgentCommand(scheduler) << '\n';
  if (!entry->promptOnCommandLine) {
    out_ << '\n';
    uiNote(out_, "then send this prompt in {}:", label);
    out_ << kSetupPrompt << '\n';
  }
  out_ << '\n';
}

Status setupWizard::run() {
  uiProduct(out_, "guided setup",
            "choose skills, scheduler, optional auth, then launch your agent.");
  out_ << '\n';
  uiKV(out_, "home", tidewireHome());
  uiKV(out_, "mock test", "tidewire monitor test <slug> --mock");
  out_ << '\n';

  runtimePair pair = chooseAgentRuntime();
  // When the selection holds no non-manual runtime and no manual entry, the whole selection text
  // is passed to installSetupSkills instead.
  const std::string nonManual = nonManualRuntimeSelection(pair.selection);
  if (auto offered = offerRuntimeInstalls(nonManual, "skill installation"); !offered)
    return offered;
  if (!nonManual.empty()) {
    if (auto installed = installSetupSkills(nonManual); !installed) return installed;
  } else if (!runtimeSelectionIncludes(pair.selection, "manual")) {
    if (auto installed = installSetupSkills(pair.selection); !installed) return installed;
  }

  const std::string& scheduler = pair.scheduler;
  bool manual = scheduler == "manual" || scheduler == "other";
  bool ready = true;
  if (!manual) {
    auto installed = ensureRuntimeInstalled(scheduler, "scheduled runs");
    if (!installed) return fail(installed.error());
    ready = *installed;
    // A scheduler outside the skill selection is given the skills as well, so the runtime that
    // runs monitors has them.
    if (!runtimeSelectionIncludes(pair.selection, scheduler)) {
      if (auto skills = installSetupSkills(scheduler); !skills) return skills;
    }
  }
  // A scheduler that is still missing ends the run with success after printing install guidance,
  // skipping credentials and launch.
  if (!ready) {
    out_ << '\n';
    uiSection(out_, "scheduler runtime missing");
    uiNote(out_,
           "{} must be installed and on PATH before Tidewire can launch it for scheduled runs.",
           runtimeLabel(scheduler));
    printRuntimeInstallCommand(scheduler);
    uiNote(out_, "then rerun: tidewire setup --schedule-runtime {}", scheduler);
    return {};
  }
  if (!options_.SkipCredentials) {
    if (auto x = askXBearerToken(); !x) return x;
    if (auto corvantis = askCorvantisKey(); !corvantis) return corvantis;
  }
  out_ << '\n';
  finish(scheduler);
  return {};
}

// Flag errors exit with 2, --json prints setupPayload without asking anything, and a wizard error
// is reported through failf.
int cmdSetup(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err) {
  FlagSet flags("setup", err);
  setupOptions options;
  flags.boolFlag("json", &options.JSON, false, "Emit setup status as JSON");
  flags.stringFlag("runtime", &options.Runtime, "auto",
                   "Skill runtime target: auto, all, other, codex,claude,openclaw,hermes");
  flags.stringFlag("schedule-runtime", &options.ScheduleRuntime, "auto",
                   "Agent harness for scheduled runs");
  flags.boolFlag("install-claude", &options.InstallClaude, false,
                 "Install Claude Code if it is missing");
  flags.boolFlag("yes", &options.Yes, false, "Answer yes to setup prompts");
  flags.boolFlag("skip-claude-install", &options.SkipClaudeInstall, false,
                 "Do not offer to install Claude Code");
  flags.boolFlag("no-launch", &options.NoLaunch, false,
                 "Do not launch an agent harness after setup");
  flags.boolFlag("skip-credentials", &options.SkipCredentials, false,
                 "Do not prompt for optional API keys");
  if (flags.parse(args) != FlagSet::Outcome::Ok) return 2;
  if (options.JSON) {
    writeJSON(out, setupPayload(options));
    return 0;
  }
  setupWizard wizard(in, out, err, options);
  if (auto done = wizard.run(); !done) return failf(err, "{}", done.error().message);
  return 0;
}

}  // namespace tidewire
