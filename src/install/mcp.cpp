#include "install/mcp.hpp"

#include <cstdio>

#include "base/files.hpp"
#include "base/flags.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/system.hpp"
#include "base/ui.hpp"
#include "base/util.hpp"

namespace tidewire {
namespace {

/// One runtime registered through its own command-line tool.
struct cliRegistration {
  std::string_view key;
  std::vector<std::string> (*arguments)(const commandInvocation&);
  std::string_view success;
  std::string_view failure;  // "{}" is the tool's trimmed output
};

Value serverJSON(const commandInvocation& invocation, bool withType) {
  std::vector<std::string> command = bridgeCommand(invocation);
  Value server = Value::emptyObject();
  server["command"] = command.front();
  server["args"] = Value(std::vector<std::string>(command.begin() + 1, command.end()));
  if (withType) server["type"] = "stdio";
  return server;
}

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

const cliRegistration kCLIRegistrations[] = {
    {"codex", codexArguments, "configured Codex MCP server: corvantis",
     "Codex MCP server 'corvantis' may already exist; leaving existing config in place: {}"},
    {"claude", claudeArguments, "configured Claude Code MCP server: corvantis",
     "Claude Code MCP server 'corvantis' may already exist; leaving existing config in place: {}"},
    {"openclaw", openclawArguments, "configured OpenClaw MCP server: corvantis",
     "could not configure OpenClaw MCP automatically: {}"},
};

const cliRegistration* registrationFor(const std::string& key) {
  for (const cliRegistration& registration : kCLIRegistrations) {
    if (registration.key == key) return &registration;
  }
  return nullptr;
}

/// Runs the runtime's tool; a failure is only a warning.
void registerThroughCLI(const cliRegistration& registration, const runtimeTarget& target,
                        std::ostream& out, std::ostream& err, const commandInvocation& invocation) {
  auto program = lookPath(target.Binary);
  if (!program) return;  // not installed: skipped silently
  std::vector<std::string> argv{*program};
  for (std::string& word : registration.arguments(invocation)) argv.push_back(std::move(word));
  auto outcome = runCaptured(argv, environment());
  if (outcome && outcome->exitStatus == 0) {
    uiInfo(out, "{}", registration.success);
    return;
  }
  std::string detail = outcome ? trim(outcome->output) : outcome.error().message;
  uiWarn(err, fmt::runtime(registration.failure), detail);
}

/// A YAML double-quoted scalar.
std::string yamlQuote(std::string_view text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          quoted += fmt::format("\\x{:02x}", c);
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

/// The entry's lines, without line ends.
std::vector<std::string> hermesEntryLines(const commandInvocation& invocation) {
  std::vector<std::string> command = bridgeCommand(invocation);
  std::vector<std::string> lines{"  corvantis:", "    command: " + yamlQuote(command.front()),
                                 "    args:"};
  for (size_t i = 1; i < command.size(); ++i) lines.push_back("      - " + yamlQuote(command[i]));
  return lines;
}

bool isSectionLine(const std::string& line) {
  return trim(line) == "mcp_servers:";
}

}  // namespace

std::vector<std::string> bridgeCommand(const commandInvocation& invocation) {
  return invocation.argv({"mcp-bridge"});
}

std::string hermesConfigPath() {
  std::string configured = getEnv("HERMES_CONFIG");
  if (!configured.empty()) return configured;
  return joinPath(joinPath(homeDir(), ".hermes"), "config.yaml");
}

bool hermesHasCorvantis(const std::string& text) {
  bool inside = false;
  for (const std::string& line : split(text, "\n")) {
    if (startsWith(line, "mcp_servers:")) {
      inside = true;
    } else if (inside && startsWith(line, "  corvantis:")) {
      return true;
    } else if (inside && !trim(line).empty() && line[0] != ' ' && line[0] != '\t' &&
               line[0] != '#') {
      inside = false;
    }
  }
  return false;
}

std::string hermesWithCorvantis(const std::string& text, const commandInvocation& invocation) {
  std::vector<std::string> entry = hermesEntryLines(invocation);
  std::vector<std::string> lines = split(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!isSectionLine(lines[i])) continue;
    if (endsWith(lines[i], "\r")) {
      for (std::string& line : entry) line += "\r";
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, entry.begin(), entry.end());
    return join(lines, "\n");
  }
  std::string updated = text;
  if (!trim(updated).empty() && !endsWith(updated, "\n")) updated += "\n";
  updated += "\nmcp_servers:\n";
  for (const std::string& line : entry) updated += line + "\n";
  return updated;
}

Status configureHermesMCP(std::ostream& out, const commandInvocation& invocation) {
  std::string path = hermesConfigPath();
  std::string text = readFile(path).value_or("");
  if (hermesHasCorvantis(text)) {
    uiInfo(out, "Hermes MCP server already configured: corvantis");
    return {};
  }
  if (auto made = makeDirs(dirName(path), 0755); !made) return made;
  if (auto written = writeFileAtomic(path, hermesWithCorvantis(text, invocation), 0644); !written) {
    return written;
  }
  uiInfo(out, "configured Hermes MCP server: corvantis");
  return {};
}

Status configureMCP(std::ostream& out, std::ostream& err, const std::string& selection,
                    const commandInvocation& invocation) {
  std::vector<std::string> errors;
  for (const runtimeTarget& target : selectedRuntimes(selection)) {
    if (const cliRegistration* registration = registrationFor(target.Key)) {
      registerThroughCLI(*registration, target, out, err, invocation);
    } else if (target.Key == "hermes") {
      if (auto configured = configureHermesMCP(out, invocation); !configured) {
        errors.push_back(configured.error().message);
      }
    }
  }
  if (!errors.empty()) return fail("{}", join(errors, "; "));
  return {};
}

int cmdMCPSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("mcp setup", err);
  std::string selection;
  std::string fallback = getEnv("TIDEWIRE_RUNTIMES");
  flags.stringFlag("runtimes", &selection, fallback.empty() ? "auto" : fallback,
                   "Runtime selection");
  if (flags.parse(args) != FlagSet::Outcome::Ok) return 2;
  if (auto configured = configureMCP(out, err, selection, tidewireCLIInvocation()); !configured) {
    return failf(err, "{}", configured.error().message);
  }
  return 0;
}

int cmdMCPStatus(const std::vector<std::string>&, std::ostream& out, std::ostream&) {
  Value status = Value::emptyObject();
  status["bridge_command"] = Value(bridgeCommand(tidewireCLIInvocation()));
  status["npx_available"] = lookPath("npx").has_value();
  writeJSON(out, status);
  return 0;
}

}  // namespace tidewire
