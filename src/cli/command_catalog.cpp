/*
 * Holds the static tables behind the command catalog and answers lookups on them. kFamilies gives
 * the manual's section order, and kCommandSpecs lists every command in manual order, each naming
 * its family by key. commandCatalog turns the specs into CatalogCommand values, running probeFlags
 * for each spec marked hasFlags so that its flag list comes from the handler itself through
 * runCommand. kFlagKinds and kChoices are looked up by bare flag name (no dashes) through
 * flagValueKind and flagChoices. All tables are built once at static initialisation and are const.
 */
#include "cli/command_catalog.hpp"

#include <algorithm>
#include <sstream>

#include "cli/dispatch.hpp"

namespace tidewire {
namespace {

// Families in the order the manual prints them. manualPage emits one section per entry and puts
// under it only the commands whose family equals its key, so a spec whose family matches no key
// here is left out of the manual. The intro paragraphs are wrapped and escaped by the manual, so
// they are written as plain text.
const std::vector<CommandFamily> kFamilies = {
    {"start", "GETTING STARTED",
     "Install the skill bundle into the agent runtimes, check the installation and keep it "
     "current."},
    {"credentials", "CREDENTIALS",
     "Optional API credentials: a Corvantis key for live news search and an X bearer token for "
     "X News, X Trends and X post search. Secrets are never printed."},
    {"agents", "SKILLS, RUNTIMES AND MCP",
     "The skill bundle, the agent runtimes found on this machine and the MCP server entry through "
     "which agents reach the Corvantis service."},
    {"detector", "DETECTOR",
     "Collect recent evidence for a monitor profile, cluster and score it into story signals, "
     "and write one JSON document (the candidates) to standard output."},
    {"pipeline", "AGENT PIPELINE",
     "Deterministic steps over one run directory that apply the agent's judgements to the "
     "candidates, and a view of the run for a person. A path of - reads standard input where "
     "noted; --output - writes to standard output."},
    {"monitor", "MONITORS",
     "A monitor is a named workspace under the tidewire home: a profile, a brief the agent keeps "
     "up to date, a schedule contract and one directory per run."},
    {"coverage", "COVERAGE TRACKERS",
     "A coverage tracker is a list of keywords with what each means; the agent judges articles "
     "and tidewire remembers its judgements and alerts at most once per article."},
    {"store", "THE STORE",
     "Saved runs, the URLs they saw and the coverage trackers' judgements live in one store: a "
     "SQLite file by default, or a PostgreSQL server that several machines share when --store or "
     "TIDEWIRE_STORE names a postgresql:// URI."},
    {"shell", "SHELL COMPLETION", "Completion scripts generated from this program's own commands."},
};

using O = Operand;

// Every command line, in manual order. Words match the dispatcher's tables.
const std::vector<CommandEntrySpec> kCommandSpecs = {
    {"help", "[TOPIC]", "the usage screen, or the help of auth, coverage, detector, doctor, setup",
     "start", O::HelpTopic},
    {"version", "", "print the installed version", "start"},
    {"path", "", "print the install root (where the skill bundle lives)", "start"},
    {"setup", "", "guided install: runtimes, skills, optional keys, then launch the agent", "start",
     O::None, true},
    {"doctor", "", "health check: paths, credentials, sources, runtimes and next actions",
     "start", O::None, true},
    {"update", "", "update the program and skill bundle (a managed installation); arguments are "
     "ignored", "start"},

    {"login", "", "save a Corvantis API key (asks for it when --key is not given)",
     "credentials", O::None, true},
    {"auth status", "", "where each credential comes from, never the secret", "credentials"},
    {"auth set", "", "save a Corvantis key and an X bearer token at once", "credentials", O::None,
     true},
    {"auth set-corvantis", "", "save the Corvantis API key", "credentials", O::None, true},
    {"auth set-x", "", "save the X bearer token", "credentials", O::None, true},
    {"auth headers", "", "print the Corvantis Authorization header as JSON (it holds the key)",
     "credentials"},
    {"auth logout", "", "remove the saved Corvantis key", "credentials"},

    {"install", "", "install the skill bundle into each selected runtime and register the MCP "
     "bridge", "agents", O::None, true},
    {"skills", "", "list the skills of the bundle", "agents"},
    {"skills list", "", "list the skills of the bundle", "agents"},
    {"skills status", "", "what is installed where", "agents", O::None, true},
    {"skills install", "", "the same as install", "agents", O::None, true},
    {"runtimes detect", "", "detect Codex, Claude Code, OpenClaw and Hermes", "agents"},
    {"mcp setup", "", "register the MCP bridge in each selected runtime", "agents", O::None, true},
    {"mcp status", "", "the bridge command runtimes launch", "agents"},
    {"mcp-bridge", "", "the MCP server runtimes start; hands over to the remote proxy", "agents"},

    {"detector run", "[WORDS...]", "collect, score and select story signals; the document goes "
     "to standard output", "detector", O::Words, true},
    {"detector diagnose", "", "which sources are usable here, and where the store lives",
     "detector", O::None, true},
    {"detector recent", "", "saved runs, newest first", "detector", O::None, true},

    {"filter-apply", "", "apply the agent's coarse-relevance decisions to candidates", "pipeline",
     O::None, true},
    {"cluster", "", "collapse pickups of one story", "pipeline", O::None, true},
    {"origin-apply", "", "apply the freshness gate from the origin times the agent found",
     "pipeline", O::None, true},
    {"run-summary", "INPUT", "write the run's metadata as JSON (INPUT: a candidates file or run "
     "directory)", "pipeline", O::FileOrDir, true},
    {"report", "RUN", "a person's view of a run (RUN: a candidates file, a run directory, or - "
     "for standard input)", "pipeline", O::FileOrDir, true},

    {"monitor init", "[SLUG]", "save a monitor from a profile", "monitor", O::NewSlug, true},
    {"monitor test", "SLUG", "a mock run (live with --live) into a new run directory", "monitor",
     O::Monitor, true},
    {"monitor run", "SLUG", "a live run (mock with --mock) that saves the run and skips URLs "
     "already seen", "monitor", O::Monitor, true},
    {"monitor schedule", "SLUG", "write the schedule contract the agent harness installs",
     "monitor", O::Monitor, true},
    {"monitor status", "SLUG", "files, run count, latest run and report", "monitor", O::Monitor},
    {"monitor open", "SLUG", "the latest run report, else the monitor directory", "monitor",
     O::Monitor},
    {"monitor brief", "SLUG", "show or edit the brief", "monitor", O::Monitor, true},

    {"coverage list", "", "every tracker", "coverage", O::None, true},
    {"coverage init", "[SLUG]", "save a tracker from its configuration", "coverage", O::NewSlug,
     true},
    {"coverage status", "SLUG", "keywords, runs, stored articles and alerts", "coverage",
     O::Tracker},
    {"coverage open", "SLUG", "the latest run directory, else the tracker's", "coverage",
     O::Tracker},
    {"coverage check", "SLUG", "mark candidates the tracker already judged", "coverage",
     O::Tracker, true},
    {"coverage record", "SLUG", "store judgements; list alerts not sent before", "coverage",
     O::Tracker, true},

    {"store copy", "", "copy every saved run, seen URL and coverage record into another store, "
     "skipping what it holds", "store", O::None, true},

    {"completion", "bash|zsh", "print the completion script for bash or zsh", "shell", O::Shell},
};

/// Reads the flag set a command's handler defines, without running it.
CatalogCommand probeFlags(const CommandEntrySpec& spec) {
  // The words are split at white space so that a two-word command reaches the dispatcher as
  // separate arguments, e.g. "monitor init" becomes {"monitor", "init", "--help"}, the same shape
  // a user's command line has.
  std::string_view words = spec.words;
  std::vector<std::string> args;
  std::istringstream wordStream{std::string(words)};
  for (std::string word; wordStream >> word;) args.push_back(word);
  // The trailing "--help" is the only flag the handler's parser is given, so no real option values
  // are parsed.
  args.push_back("--help");
  // An empty input stream and local output streams: a handler that reads input sees end of stream
  // at once, and whatever it writes is discarded when probeFlags returns, so nothing reaches the
  // real terminal.
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  // The probe is constructed before runCommand and outlives the call, so it is in scope for the
  // whole handler run. runCommand is used instead of runCLIWithIO so the self-update check is not
  // consulted.
  FlagSetProbe probe;
  runCommand(args, in, out, err);
  // The stored pointer refers to the caller's spec. commandCatalog passes elements of the static
  // kCommandSpecs, so it stays valid for the life of the program; found() becomes
  // CatalogCommand::probed.
  return {&spec, probe.flags(), probe.found()};
}

// Pairs a value flag's name with how its argument is completed.
struct FlagKind {
  std::string_view name;
  FlagValue value;
};

// Lookup table for flagValueKind; any flag not listed counts as Text. Every name marked Choice
// here also has a kChoices entry; a Choice flag added here without one would get an empty choice
// list.
constexpr FlagKind kFlagKinds[] = {
    {"candidates", FlagValue::File},   {"config", FlagValue::File},
    {"decisions", FlagValue::File},    {"feed-file", FlagValue::File},
    {"feed-url", FlagValue::File},     {"html", FlagValue::File},
    {"input", FlagValue::File},        {"origins", FlagValue::File},
    {"output", FlagValue::File},       {"profile", FlagValue::File},
    {"scored-output", FlagValue::File}, {"store", FlagValue::File},
    {"source", FlagValue::Directory},  {"depth", FlagValue::Choice},
    {"include", FlagValue::Choice},    {"runtime", FlagValue::Choice},
    {"runtimes", FlagValue::Choice},   {"schedule-runtime", FlagValue::Choice},
    {"sources", FlagValue::Choice},    {"stale-max-band", FlagValue::Choice},
};

// The fixed values one Choice flag accepts, in the order they are offered.
struct FlagChoices {
  std::string_view name;
  std::vector<std::string_view> choices;
};

// A vector rather than a constexpr array because each entry holds a vector. Names must be spelled
// exactly as in kFlagKinds, since both tables are matched by string equality.
const std::vector<FlagChoices> kChoices = {
    {"depth", {"quick", "default", "deep"}},
    {"include", {"keep", "monitor_only", "reject"}},
    {"runtime", {"auto", "all", "other", "codex", "claude", "openclaw", "hermes"}},
    {"runtimes", {"auto", "all", "none", "codex", "claude", "openclaw", "hermes"}},
    {"schedule-runtime", {"auto", "codex", "claude", "openclaw", "hermes"}},
    {"sources", {"news_search", "x_news", "x", "x_trends", "reddit", "hackernews"}},
    {"stale-max-band", {"unknown", "low", "moderate", "high", "major"}},
};

}  // namespace

// Returns a reference to the static table; its order is the manual's section order.
const std::vector<CommandFamily>& commandFamilies() {
  return kFamilies;
}

// One entry per spec, in kCommandSpecs order. Specs without hasFlags get an empty flag list and
// probed false, and no handler runs for them. Every other spec runs its handler once through
// probeFlags, so each call to commandCatalog repeats all those probes.
std::vector<CatalogCommand> commandCatalog() {
  std::vector<CatalogCommand> commands;
  for (const CommandEntrySpec& spec : kCommandSpecs) {
    commands.push_back(spec.hasFlags ? probeFlags(spec) : CatalogCommand{&spec, {}, false});
  }
  return commands;
}

// Builds a fresh vector on every call. It is kept in step by hand with the help entry's summary in
// kCommandSpecs and the topic list in the manual's description.
std::vector<std::string> helpTopics() {
  return {"auth", "coverage", "detector", "doctor", "setup"};
}

// Linear scan over kFlagKinds by exact name: "output" yields File, "depth" yields Choice, and an
// unlisted name such as "date" yields Text.
FlagValue flagValueKind(std::string_view flag) {
  for (const FlagKind& kind : kFlagKinds) {
    if (kind.name == flag) return kind.value;
  }
  return FlagValue::Text;
}

// Returns a copy of the matching choice list, or an empty vector when the flag has no entry; e.g.
// flagChoices("depth") gives quick, default, deep.
std::vector<std::string_view> flagChoices(std::string_view flag) {
  for (const FlagChoices& entry : kChoices) {
    if (entry.name == flag) return entry.choices;
  }
  return {};
}

}  // namespace tidewire
