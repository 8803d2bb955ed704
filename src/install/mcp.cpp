/*
 * Registers the corvantis MCP bridge with each selected runtime. codex, claude and openclaw are
 * handled through their own command-line tools, described by a table; hermes is handled by editing
 * its YAML configuration. Tool registrations are skipped silently when the tool is not on the
 * search path and only warn when they fail. Only Hermes errors are collected and make configureMCP
 * fail. The "mcp setup" and "mcp status" commands sit on top of it.
 */
#include "install/mcp.hpp"

#include <cstdio>

#include "base/core/system.hpp"
#include "base/json/json.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/sys/process.hpp"
#include "base/term/flags.hpp"
#include "base/term/terminal.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"

namespace tidewire {
namespace {

/// One runtime registered through its own command-line tool.
struct cliRegistration {
  // Matched against runtimeTarget.Key.
  std::string_view key;
  // Builds the add command's arguments without the program name, which runTool prepends.
  std::vector<std::string> (*arguments)(const commandInvocation&);
  /// The tool's own read command for the entry (it exits 0 when the entry
  /// exists), for tools whose add command silently replaces an entry; empty
  /// when the add command refuses an existing entry by itself.
  std::vector<std::string> lookup;
  // Printed verbatim; existing and failure are formatted at run time through fmt::runtime with a
  // single argument, so each must hold exactly one "{}".
  std::string_view success;
  std::string_view existing;  // "{}" is what the read command printed
  std::string_view failure;   // "{}" is the tool's trimmed output
};

// The bridge command's first word becomes "command" and the rest become "args"; only Claude's JSON
// also carries "type": "stdio".
Value serverJSON(const commandInvocation& invocation, bool withType) {
  std::vector<std::string> command = bridgeCommand(invocation);
  Value server = Value::emptyObject();
  server["command"] = command.front();
  server["args"] = Value(std::vector<std::string>(command.begin() + 1, command.end()));
  if (withType) server["type"] = "stdio";
  return server;
}

// Trimming removes any trailing line end, so the JSON passes as one clean argument.
std::string compactLine(const Value& v) {
  return trim(toJSONCompact(v));
}

std::vector<std::string> codexArguments(const commandInvocation& invocation) {
  std::vector<std::string> args{"mcp", "add", std::string(kMCPServerName), "--"};
  for (const std::string& word : bridgeCommand(invocation)) args.push_back(word);
  return args;
}

std::vector<std::string> claudeArguments(const commandInvocation& invocation) {
  return {"mcp",
          "add-json",
          "--scope",
          "user",
          std::string(kMCPServerName),
          compactLine(serverJSON(invocation, true))};
}

std::vector<std::string> openclawArguments(const commandInvocation& invocation) {
  return {"mcp", "set", std::string(kMCPServerName), compactLine(serverJSON(invocation, false))};
}

// Claude has no lookup, so an existing entry surfaces as a failed add, reported with the same "may
// already exist" wording. OpenClaw's failure wording differs from its existing wording, because a
// failed set is not taken to mean the entry exists.
const cliRegistration kCLIRegistrations[] = {
    {"codex",
     codexArguments,
     {"mcp", "get", std::string(kMCPServerName)},
     "configured Codex MCP server: corvantis",
     "Codex MCP server 'corvantis' may already exist; leaving existing config in place: {}",
     "Codex MCP server 'corvantis' may already exist; leaving existing config in place: {}"},
    {"claude",
     claudeArguments,
     {},
     "configured Claude Code MCP server: corvantis",
     "Claude Code MCP server 'corvantis' may already exist; leaving existing config in place: {}",
     "Claude Code MCP server 'corvantis' may already exist; leaving existing config in place: {}"},
    {"openclaw",
     openclawArguments,
     {"mcp", "show", std::string(kMCPServerName)},
     "configured OpenClaw MCP server: corvantis",
     "OpenClaw MCP server 'corvantis' may already exist; leaving existing config in place: {}",
     "could not configure OpenClaw MCP automatically: {}"},
};

// Returns nullptr for keys without a tool registration, hermes among them.
const cliRegistration* registrationFor(const std::string& key) {
  for (const cliRegistration& registration : kCLIRegistrations) {
    if (registration.key == key) return &registration;
  }
  return nullptr;
}

/// A tool's output as one safe line: trimmed, runs of white space (line
/// breaks included) as one blank, control bytes escaped.
std::string toolSaid(const std::string& output) {
  std::string line;
  bool blank = false;
  // Example: "  error:\n  exists\n" becomes "error: exists". Trimming first keeps a blank from
  // appearing at either end.
  for (char c : trim(output)) {
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (space && !blank) line += ' ';
    if (!space) line += c;
    blank = space;
  }
  return terminalSafe(line);
}

/// Runs the tool with the arguments; the outcome or why it did not start.
Result<processOutcome> runTool(const std::string& program, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), program);
  return runCaptured(arguments, environment());
}

/// Registers through the runtime's tool unless its entry is already there;
/// every failure is only a warning.
void registerThroughCLI(const cliRegistration& registration, const runtimeTarget& target,
                        std::ostream& out, std::ostream& err, const commandInvocation& invocation) {
  auto program = lookPath(target.Binary);
  if (!program) return;  // not installed: skipped silently
  // Only a lookup that starts and exits 0 counts as an existing entry; a nonzero exit, or a lookup
  // that cannot start, goes on to the add command.
  if (!registration.lookup.empty()) {
    auto found = runTool(*program, registration.lookup);
    if (found && found->exitStatus == 0) {
      uiWarn(err, fmt::runtime(registration.existing), toolSaid(found->output));
      return;
    }
  }
  auto outcome = runTool(*program, registration.arguments(invocation));
  // Only exit status 0 counts as success. When the tool could not start, the warning shows the
  // start error instead of the tool's output.
  if (outcome && outcome->exitStatus == 0) {
    uiInfo(out, "{}", registration.success);
    return;
  }
  std::string detail = outcome ? toolSaid(outcome->output) : outcome.error().message;
  uiWarn(err, fmt::runtime(registration.failure), detail);
}

}  // namespace

std::vector<std::string> bridgeCommand(const commandInvocation& invocation) {
  return invocation.argv({"mcp-bridge"});
}

Status configureMCP(std::ostream& out, std::ostream& err, const std::string& selection,
                    const commandInvocation& invocation) {
  std::vector<runtimeTarget> targets = selectedRuntimes(selection);
  // Checked only when some runtime is selected, so "none" succeeds even with a missing command.
  // The check comes before every registration, so no runtime is given a command that does not
  // exist.
  if (!targets.empty() && !invocationProgramExists(invocation)) {
    return fail("not registering the corvantis MCP server: its command {} does not exist",
                invocation.Program);
  }
  std::vector<std::string> errors;
  for (const runtimeTarget& target : targets) {
    if (const cliRegistration* registration = registrationFor(target.Key)) {
      registerThroughCLI(*registration, target, out, err, invocation);
    } else if (target.Key == "hermes") {
      if (auto configured = configureHermesMCP(out, invocation); !configured) {
        errors.push_back(configured.error().message);
      }
    }
  }
  // All Hermes messages are joined with "; "; a Hermes failure does not stop the loop early.
  if (!errors.empty()) return fail("{}", join(errors, "; "));
  return {};
}

int cmdMCPSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("mcp setup", err);
  std::string selection;
  // An empty TIDEWIRE_RUNTIMES counts as unset, as with envOr in the install command.
  std::string fallback = getEnv("TIDEWIRE_RUNTIMES");
  flags.stringFlag("runtimes", &selection, fallback.empty() ? "auto" : fallback,
                   "Runtime selection");
  if (flags.parse(args) != FlagSet::Outcome::Ok) return 2;
  if (auto configured = configureMCP(out, err, selection, tidewireCLIInvocation()); !configured) {
    return failf(err, "{}", configured.error().message);
  }
  return 0;
}

// Ignores its arguments. It prints the bridge command as a JSON array together with whether npx is
// on the search path, and always returns 0.
int cmdMCPStatus(const std::vector<std::string>&, std::ostream& out, std::ostream&) {
  Value status = Value::emptyObject();
  status["bridge_command"] = Value(bridgeCommand(tidewireCLIInvocation()));
  status["npx_available"] = lookPath("npx").has_value();
  writeJSON(out, status);
  return 0;
}

}  // namespace tidewire
