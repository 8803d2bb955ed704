/*
 * Dispatches the `detector` command: a first word naming run, diagnose or recent selects that
 * handler, and any other first word is passed, along with the rest, to `run`. All `run` flags come
 * from one table that pairs each flag name with a pointer to a detectorOptions member.
 * defineRunFlags registers each flag by the member's type, taking the member's current value as
 * its default. storeLists moves the repeatable values into opts after parsing. The same table also
 * yields the set of value-taking flags, which lets flags and query words be mixed, and the
 * `--help` listing.
 */
#include "detector/detector_command.hpp"

#include <map>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/json/json.hpp"
#include "base/term/flags.hpp"
#include "base/term/terminal.hpp"
#include "base/term/ui.hpp"
#include "detector/detector_plan.hpp"
#include "detector/detector_run.hpp"
#include "detector/store.hpp"
#include "detector/run_feedback.hpp"

namespace tidewire {
namespace {

using OptionField = std::variant<bool detectorOptions::*, std::string detectorOptions::*,
                                 int64_t detectorOptions::*, double detectorOptions::*,
                                 std::vector<std::string> detectorOptions::*>;

/// One `detector run` flag: its name, the option it fills (whose member
/// default is the flag's default) and its help text.
struct RunFlag {
  // The flag's name as typed after "--"; it also keys the repeatable values in ListValues.
  std::string_view name;
  OptionField field;
  std::string_view help;
};

// Built once on first call and shared by defineRunFlags, storeLists, printRunFlags and
// detectorRunValueFlags, so a flag added here appears in all four.
const std::vector<RunFlag>& runFlags() {
  using O = detectorOptions;
  // Each member's type picks the flag kind: bool members become switches, vector members
  // repeatable lists, and string, integer and double members take one value each.
  static const std::vector<RunFlag> kFlags = {
      {"topic", &O::Topics, "Explicit one-off topic to monitor. Repeatable."},
      {"profile", &O::ProfilePath, "Path to monitor profile JSON"},
      {"sources", &O::Sources,
       "Comma-separated sources: news_search,x_news,x,x_trends,reddit,hackernews"},
      {"major-feeds", &O::MajorFeeds, "Include default curated major-news RSS feeds"},
      {"feed-url", &O::FeedURLs, "RSS/Atom feed URL or local XML path. Repeatable."},
      {"feed-file", &O::FeedFiles, "File containing feed URLs. Repeatable."},
      {"feed-only", &O::FeedOnly, "Skip query/profile searches; use feeds only"},
      {"no-profile-feeds", &O::NoProfileFeeds, "Do not include feed_urls from profile"},
      {"no-x-news", &O::NoXNews, "Do not auto-include x_news"},
      {"no-x-trends", &O::NoXTrends, "Do not include x_trends"},
      {"demote-unmatched-x", &O::DemoteUnmatchedX,
       "Recurring-precision mode: cap unmatched X News/Trends below the default queue floor so "
       "they only surface via the large-story recall guard"},
      {"no-hygiene-filter", &O::NoHygieneFilter,
       "Disable deterministic hygiene filter (debug only)"},
      {"depth", &O::Depth, "quick, default, or deep"},
      {"lookback-days", &O::LookbackDays, "Lookback window in days"},
      {"max-age-hours", &O::MaxAgeHours, "Drop items older than this many hours; 0 disables"},
      {"x-news-min-profile-match", &O::XNewsMinProfileMatch,
       "Demote X News clusters below this profile-match score"},
      {"x-posts-min-profile-match", &O::XPostsMinProfileMatch,
       "Demote raw X posts below this profile-match score"},
      {"profile-relevance-min-profile-match", &O::ProfileRelevanceMinProfileMatch,
       "Demote profile query results below this score"},
      {"major-news-min-profile-match", &O::MajorNewsMinProfileMatch,
       "Demote major-feed-only stories below this score"},
      {"x-trends-min-profile-match", &O::XTrendsMinProfileMatch,
       "Demote X trends below this score"},
      {"min-queue-priority", &O::MinQueuePriority, "Mechanical queue priority floor"},
      {"min-major-news", &O::MinMajorNews, "Major-news fallback floor"},
      {"lane-caps", &O::LaneCaps, "Comma-separated per-lane output caps"},
      {"new-only", &O::NewOnly, "Suppress signals already seen in the monitor store"},
      {"limit", &O::Limit, "Maximum emitted signals"},
      {"mock", &O::Mock, "Use deterministic mock sources"},
      {"save", &O::Save, "Save run and seen URLs"},
      {"store", &O::Store, "Override SQLite store path"},
      {"monitor-name", &O::MonitorName, "Monitor name"},
      {"include-all-scored", &O::IncludeAllScored,
       "Attach all scored signals under debug; does not widen emitted signals"},
      {"scored-output", &O::ScoredOutput, "Write all scored signals to a separate JSON artifact"},
  };
  return kFlags;
}

// The only --depth values parseDetectorRun accepts; the match is exact and case-sensitive, so
// "Deep" is rejected.
constexpr std::string_view kDepths[] = {"quick", "default", "deep"};

/// The repeatable values of one parse, kept until they are copied into the options.
using ListValues = std::map<std::string, stringList>;

/// Defines every `detector run` flag on flags, writing into opts and lists.
void defineRunFlags(FlagSet& flags, detectorOptions& opts, ListValues& lists) {
  for (const RunFlag& flag : runFlags()) {
    std::string name(flag.name);
    std::string help(flag.help);
    std::visit(
        [&](auto member) {
          using Field = std::remove_reference_t<decltype(opts.*member)>;
          // The parser writes straight into this member and reads its current value as the
          // default, so opts must hold fresh defaults before this runs.
          Field& target = opts.*member;
          if constexpr (std::is_same_v<Field, bool>) {
            flags.boolFlag(name, &target, target, help);
          } else if constexpr (std::is_same_v<Field, std::string>) {
            // The default is passed as a separate copy because target is also the destination the
            // parser writes to.
            flags.stringFlag(name, &target, std::string(target), help);
          } else if constexpr (std::is_same_v<Field, int64_t>) {
            flags.intFlag(name, &target, target, help);
          } else if constexpr (std::is_same_v<Field, double>) {
            flags.floatFlag(name, &target, target, help);
          } else {
            // Repeatable values go into lists, not opts, and reach opts only through storeLists
            // after parsing. std::map keeps element addresses stable, so &lists[name] stays valid
            // as later flags add entries.
            flags.listFlag(name, &lists[name], help);
          }
        },
        flag.field);
  }
}

/// Copies the repeatable flags' values into their option lists.
void storeLists(detectorOptions& opts, ListValues& lists) {
  for (const RunFlag& flag : runFlags()) {
    // Only vector members are handled here; every other kind was already written into opts during
    // parsing.
    if (auto member = std::get_if<std::vector<std::string> detectorOptions::*>(&flag.field)) {
      // The entry exists because defineRunFlags created it; the values are moved, so lists is left
      // empty for that flag.
      opts.** member = std::move(lists[std::string(flag.name)].values);
    }
  }
}

/// `detector run --help`: the flag listing on standard output.
int printRunFlags(std::ostream& out) {
  // A fresh detectorOptions makes the listing show member defaults rather than values from any
  // earlier parse.
  detectorOptions opts;
  ListValues lists;
  FlagSet flags("detector run", out);
  defineRunFlags(flags, opts, lists);
  // Parsing "--help" makes the FlagSet print its listing to out; the outcome is ignored and 0 is
  // returned.
  flags.parse({"--help"});
  return 0;
}

int runDetectorRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Help is recognised only as the first argument here; later --help goes through the normal
  // parse.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return printRunFlags(out);
  detectorOptions opts;
  if (int status = parseDetectorRun(args, err, opts); status != 0) return status;
  // "-" is refused explicitly instead of being treated as a file name.
  if (opts.ProfilePath == "-") {
    return failf(err, "--profile -: the profile is not read from standard input; name its file");
  }
  // Mock runs pass false as runWithFeedback's first argument; the watcher it supplies is forwarded
  // to detectorRun.
  auto ran = runWithFeedback(!opts.Mock, err,
                             [&](RunWatcher& watcher) { return detectorRun(out, opts, &watcher); });
  if (!ran) return failf(err, "{}", ran.error().message);
  return 0;
}

int runDetectorDiagnose(const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err) {
  std::string sources;
  std::string store;
  FlagSet flags("detector diagnose", err);
  flags.stringFlag("sources", &sources, "", "Comma-separated sources");
  flags.stringFlag("store", &store, "", "SQLite store path");
  // Any outcome other than Ok returns 2, the same status parseDetectorRun uses for bad flags.
  if (flags.parse(args) != FlagSet::Outcome::Ok) return 2;
  warnIfHttpUnavailable(err);
  return detectorDiagnose(sources, store, out, err);
}

int runDetectorRecent(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  int64_t limit = 0;
  std::string store;
  FlagSet flags("detector recent", err);
  // Without --limit, the ten most recent runs are listed.
  flags.intFlag("limit", &limit, 10, "Number of recent runs");
  flags.stringFlag("store", &store, "", "SQLite store path");
  if (flags.parse(args) != FlagSet::Outcome::Ok) return 2;
  auto runs = recentRuns(limit, store);
  if (!runs) return failf(err, "{}", runs.error().message);
  writeJSON(out, *runs);
  return 0;
}

using SubCommand = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);

struct DetectorSubCommand {
  std::string_view word;
  SubCommand run;
};

// Sub-command words are matched exactly; the table also supplies the candidate words for
// suggestSubCommand.
constexpr DetectorSubCommand kSubCommands[] = {
    {"run", runDetectorRun},
    {"diagnose", runDetectorDiagnose},
    {"recent", runDetectorRecent},
};

/// On a terminal, a first word one edit away from a sub-command word is
/// probably a slip; the run still goes ahead with it as a search word.
void suggestSubCommand(std::ostream& err, const std::string& word) {
  // Flag-like words and non-terminal error streams get no hint, so piped or scripted runs see no
  // extra output.
  if (word.starts_with("-") || !uiInteractive(err)) return;
  std::vector<std::string> words;
  for (const DetectorSubCommand& sub : kSubCommands) words.emplace_back(sub.word);
  // For example, "diagnos" is one edit from "diagnose" and prints a hint, while "openai" matches
  // nothing and stays silent.
  if (auto match = closestMatch(word, words, 1)) err << "did you mean detector " << *match << "?\n";
}

}  // namespace

const std::set<std::string>& detectorRunValueFlags() {
  // Computed once from the flag table; switches are left out because they never consume the next
  // argument.
  static const std::set<std::string> kValueFlags = [] {
    std::set<std::string> names;
    for (const RunFlag& flag : runFlags()) {
      if (!std::holds_alternative<bool detectorOptions::*>(flag.field)) {
        names.emplace(flag.name);
      }
    }
    return names;
  }();
  return kValueFlags;
}

int parseDetectorRun(const std::vector<std::string>& args, std::ostream& messages,
                     detectorOptions& opts) {
  // Resetting is required because defineRunFlags takes its defaults from opts; a reused opts would
  // otherwise carry over old values.
  opts = detectorOptions{};
  ListValues lists;
  FlagSet flags("detector run", messages);
  defineRunFlags(flags, opts, lists);
  // Reordering needs the value flags so that in `ai --limit 5 chips` the 5 stays with --limit
  // instead of becoming a query word.
  if (flags.parse(reorderIntermixedFlags(args, detectorRunValueFlags())) != FlagSet::Outcome::Ok) {
    return 2;
  }
  storeLists(opts, lists);
  // Whatever remains after the flags becomes the query words.
  opts.Query = flags.args();
  bool knownDepth = false;
  for (std::string_view depth : kDepths) knownDepth = knownDepth || opts.Depth == depth;
  if (!knownDepth) {
    messages << "invalid --depth\n";
    return 2;
  }
  return 0;
}

int cmdDetector(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A help word is tested before the sub-command words.
  if (!args.empty() && isHelpWord(args[0])) {
    printDetectorHelp(out);
    return 0;
  }
  for (const DetectorSubCommand& sub : kSubCommands) {
    if (!args.empty() && args[0] == sub.word) {
      // The sub-command word itself is removed; the handler sees only the arguments that follow
      // it.
      return sub.run(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    }
  }
  // No sub-command word: everything belongs to `detector run`.
  if (!args.empty()) suggestSubCommand(err, args[0]);
  // Here the arguments are passed whole, so a first word such as "openai" becomes a query word of
  // the run.
  return runDetectorRun(args, out, err);
}

void printDetectorHelp(std::ostream& out) {
  uiProduct(out, "detector",
            "collects news evidence and emits JSON candidates for agent judgment.");
  out << '\n';
  uiSection(out, "usage");
  for (std::string_view line : {"  tidewire detector run --profile profile.json --save",
                                "  tidewire detector run --profile profile.json --mock",
                                "  tidewire detector diagnose", "  tidewire detector recent"}) {
    out << line << '\n';
  }
  out << '\n';
  uiSection(out, "learn");
  uiCommand(out, "tidewire detector run --help", "authoritative run flags and defaults");
  uiCommand(out, "tidewire doctor", "credential and source health", "[--json]");
  out << '\n';
  uiSection(out, "sources");
  struct Row {
    std::string_view key, value;
  };
  // These keys are display labels: "major_feed" and "reddit/hackernews" are not spelled as
  // --sources names.
  static constexpr Row kSources[] = {
      {"news_search", "primary live news search"},
      {"x_news", "X story clusters; auto-included when enabled in profile"},
      {"x", "raw X post search with reach filters"},
      {"x_trends", "personalized or location trends from profile config"},
      {"major_feed", "RSS/Atom feeds from profile or flags"},
      {"reddit/hackernews", "optional v0 sources"},
  };
  for (const Row& row : kSources) uiKV(out, row.key, row.value);
  out << '\n';
  uiSection(out, "profiles");
  // Rows describe profile JSON keys; feed_urls behaviour depends on the --no-profile-feeds flag
  // defined in runFlags.
  static constexpr Row kProfiles[] = {
      {"feed_urls", "included unless --no-profile-feeds is set"},
      {"search_terms", "if present, retrieval uses these instead of raw topics + competitors"},
      {"topics", "broad profile meaning and matching context"},
      {"competitors", "matching context; add to search_terms when they must drive retrieval"},
  };
  for (const Row& row : kProfiles) uiKV(out, row.key, row.value);
  uiNote(out,
         "Use --topic only for an explicit one-off topic. Routine monitor runs should rely on "
         "the profile.");
}

}  // namespace tidewire
