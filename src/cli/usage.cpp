/*
 * Prints the program's help screens: the general usage screen, plus per-topic screens that
 * printCommandHelp picks from a fixed table of topic words. Each screen is a run of ui* calls (a
 * product header, sections, command rows with optional hints, key/value rows and notes) fed from
 * initializer lists through small helpers. The setup and doctor screens share the two "auth
 * set-..." rows through apiCommandRows and pass their own descriptions. The coverage and detector
 * printers are declared in their commands' headers.
 */
#include "cli/usage.hpp"

#include <utility>

#include "base/term/ui.hpp"
#include "coverage/coverage_command.hpp"
#include "detector/detector_command.hpp"
#include "install/corvantis_service.hpp"

namespace tidewire {
namespace {

// One row of a commands section. The hint defaults to empty, so rows written with two fields (such
// as "help") carry no hint.
struct CommandRow {
  std::string_view name;
  std::string_view description;
  std::string_view hint = "";
};

// One key/value row passed to uiKV, used for the rows that say where to get each credential.
struct KVRow {
  std::string_view key;
  std::string_view value;
};

// Writes the rows in list order; an empty list writes nothing.
void commandRows(std::ostream& out, std::initializer_list<CommandRow> rows) {
  for (const CommandRow& row : rows) uiCommand(out, row.name, row.description, row.hint);
}

void kvRows(std::ostream& out, std::initializer_list<KVRow> rows) {
  for (const KVRow& row : rows) uiKV(out, row.key, row.value);
}

// Adds only a newline after each text, so usage lines carry their own two-space indent.
void lines(std::ostream& out, std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) out << text << '\n';
}

void blank(std::ostream& out) {
  out << '\n';
}

/// The two "auth set-..." rows shared by the setup and doctor screens.
void apiCommandRows(std::ostream& out, std::string_view corvantis, std::string_view x) {
  // Only the descriptions vary between screens; the command names and hints are fixed here.
  commandRows(out, {{"auth set-corvantis", corvantis, "--key <crvs_...>"},
                    {"auth set-x", x, "--bearer-token <token>"}});
}

using TopicPrinter = void (*)(std::ostream&);

struct HelpTopic {
  std::string_view word;
  TopicPrinter print;
};

// Searched in order, and the first matching word wins, so each word must appear once. A topic not
// listed here gets no help screen.
constexpr HelpTopic kHelpTopics[] = {
    {"auth", printAuthHelp},     {"coverage", printCoverageHelp}, {"detector", printDetectorHelp},
    {"doctor", printDoctorHelp}, {"setup", printSetupHelp},
};

}  // namespace

// Sections appear in this order: usage, commands, api setup, pipeline and learn, followed by a
// closing note naming the first command to run.
void printUsage(std::ostream& out) {
  uiProduct(out, "", "");
  blank(out);
  uiSection(out, "usage");
  lines(out, {"  tidewire <command> [flags]"});
  blank(out);
  uiSection(out, "commands");
  commandRows(out, {
                       {"help", "show this screen"},
                       {"version", "print the installed version"},
                       {"path", "print the install root"},
                       {"doctor", "run a system health check", "[--json]"},
                       {"setup", "guided install: runtimes, auth, skills", "[--yes]"},
                       {"install", "install the skill bundle", "[--source DIR]"},
                       {"skills [list]", "manage installed skills"},
                       {"runtimes detect", "detect supported agent runtimes"},
                       {"login", "save an optional Corvantis API key", "[--key KEY]"},
                       {"auth status|set|logout", "inspect, save, or revoke API credentials"},
                       {"monitor init|test|run...", "manage tidewiring monitors"},
                       {"coverage list|init|check...", "manage coverage trackers"},
                       {"detector run|recent...", "angle detection over recent stories"},
                       {"mcp setup|status", "configure the MCP bridge"},
                       {"update", "pull the latest skill bundle"},
                   });
  blank(out);
  uiSection(out, "api setup");
  commandRows(out, {
                       {"auth set-corvantis",
                        "save Corvantis for live news search, media database, find journalists",
                        "--key KEY"},
                       {"auth set-x", "save X bearer token for X News, trends, and post search",
                        "--bearer-token TOKEN"},
                   });
  // The Corvantis key page comes from a function call, while the X token page is the constant from
  // usage.hpp.
  kvRows(out, {{"Corvantis key", corvantisKeyPageURL()}, {"X bearer token", kXBearerTokenURL}});
  blank(out);
  uiSection(out, "pipeline");
  commandRows(
      out,
      {
          {"filter-apply", "apply coarse-relevance decisions to candidates",
           "--candidates F --decisions F"},
          {"cluster", "collapse same-story pickups before retrieval",
           "--candidates F [--drop-stale]"},
          {"origin-apply", "apply the deterministic freshness gate", "--candidates F --origins F"},
          {"run-summary", "write deterministic run metadata as JSON", "INPUT [--output FILE]"},
      });
  blank(out);
  uiSection(out, "learn");
  commandRows(out, {{"tidewire help <command>", "detail on a single command"},
                    {"tidewire doctor", "fastest way to know it works"}});
  blank(out);
  uiNote(out, "start with: tidewire setup");
}

// The match is exact and case-sensitive, so "Auth" or "report" prints nothing and returns false,
// leaving the fallback to the caller.
bool printCommandHelp(std::ostream& out, std::string_view topic) {
  for (const HelpTopic& entry : kHelpTopics) {
    if (entry.word == topic) {
      entry.print(out);
      return true;
    }
  }
  return false;
}

void printSetupHelp(std::ostream& out) {
  uiProduct(out, "setup", "guided install: runtimes, optional APIs, skills, and agent launch.");
  blank(out);
  uiSection(out, "usage");
  lines(out, {"  tidewire setup [--schedule-runtime codex] [--skip-credentials] [--no-launch]"});
  blank(out);
  uiSection(out, "optional api commands");
  // The descriptions say "without rerunning setup" because these commands save one credential on
  // their own.
  apiCommandRows(out, "save Corvantis without rerunning setup", "save X without rerunning setup");
}

void printDoctorHelp(std::ostream& out) {
  uiProduct(out, "doctor", "checks install health and prints concrete recovery commands.");
  blank(out);
  uiSection(out, "usage");
  lines(out, {"  tidewire doctor [--json]"});
  blank(out);
  uiSection(out, "api recovery");
  // The same two commands are listed as recovery steps; the note below says the JSON form carries
  // them for agents.
  apiCommandRows(out, "save Corvantis API key", "save X API bearer token");
  uiNote(out,
         "doctor --json includes the same actions for agents that need machine-readable "
         "recovery steps.");
}

// Lists the four auth invocations, then, for each API, what it gives, where to get its credential
// and the command that saves it.
void printAuthHelp(std::ostream& out) {
  uiProduct(out, "auth", "inspect and configure optional API credentials.");
  blank(out);
  uiSection(out, "usage");
  lines(out, {
                 "  tidewire auth status",
                 "  tidewire auth set --corvantis-key <crvs_...> --x-bearer-token <token>",
                 "  tidewire auth set-corvantis --key <crvs_...>",
                 "  tidewire auth set-x --bearer-token <token>",
             });
  blank(out);
  uiSection(out, "optional apis");
  kvRows(out, {
                  {"Corvantis", "live news search, media database, find journalists"},
                  {"get key", corvantisKeyPageURL()},
                  {"save key", "tidewire auth set-corvantis --key <crvs_...>"},
                  {"X API", "X News, X trends, and X post search"},
                  {"get token", kXBearerTokenURL},
                  {"save token", "tidewire auth set-x --bearer-token <token>"},
              });
}

}  // namespace tidewire
