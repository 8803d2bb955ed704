/*
 * Runs the detector in-process for a saved monitor and records the run in a new directory under
 * the monitor's runs folder. runMonitor checks and loads the profile, creates the run directory
 * and builds the options, deciding feed-only for live runs. It then logs the equivalent command
 * line and runs the detector into memory. Only then does it write the error file, the candidates
 * and the summary, in that order, before returning the result object. The two commands parse their
 * flags and call reportRun, which hands runMonitor to runWithFeedback and prints the result on
 * out, with progress on err.
 */
#include "monitor/monitor_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_plan.hpp"
#include "detector/detector_run.hpp"
#include "detector/run_feedback.hpp"
#include "install/workspace.hpp"
#include "pipeline/run_summary.hpp"

namespace tidewire {
namespace {

// The number of top entries the run summary keeps.
constexpr int64_t kSummaryTop = 25;
constexpr const char* kTestUsage = "usage: tidewire monitor test <slug> --mock|--live";
constexpr const char* kRunUsage = "usage: tidewire monitor run <slug>";

/// "20250314T093005" of an instant (UTC), without the zone letter.
std::string compactSecond(TimePoint t) {
  // Stripping '-', ':' and 'Z' from the ISO form leaves "20250314T093005". Each caller adds its
  // own "Z" or fraction.
  std::string iso = isoZ(t);  // "2025-03-14T09:30:05Z"
  std::string compact;
  for (char c : iso) {
    if (c != '-' && c != ':' && c != 'Z') compact += c;
  }
  return compact;
}

std::string fractionDigits(TimePoint t) {
  // The clock count's remainder by 10^9, zero-padded to nine digits. A negative remainder, from an
  // instant before the epoch, is shifted into [0, 10^9).
  auto nanos = t.time_since_epoch().count() % 1000000000;
  if (nanos < 0) nanos += 1000000000;
  return fmt::format("{:09d}", nanos);
}

/// The flags a mode switch adds to the logged command line, in order.
struct SwitchWord {
  // A pointer to a bool member, tested with opts.*option, so one table drives all five switches.
  // The table order is the order of the words in the logged line.
  bool detectorOptions::*option;
  std::string_view word;
};
constexpr SwitchWord kSwitchWords[] = {
    {&detectorOptions::Mock, "--mock"},
    {&detectorOptions::FeedOnly, "--feed-only"},
    {&detectorOptions::MajorFeeds, "--major-feeds"},
    {&detectorOptions::Save, "--save"},
    {&detectorOptions::NewOnly, "--new-only"},
};

/// A run directory name from a fresh clock reading with nine fraction digits.
std::string fractionalRunDir(const std::string& runs) {
  // The second and the fraction both come from the same reading t, so they agree with each other.
  TimePoint t = now();
  return joinPath(runs, compactSecond(t) + "." + fractionDigits(t) + "Z");
}

/// Writes the detector's error text beside the run; a failure here is ignored
/// because the detector's own error is the one to report.
void saveDetectorError(const std::string& path, const Error& error) {
  (void)writeFileAtomic(path, error.message + "\n", 0644);
}

// at() throws std::out_of_range if artifactPaths left out any of the three keys read here.
// brief_present is checked when the result is built, that is, after the run.
Value resultObject(const std::string& name, const detectorOptions& opts, bool test,
                   const std::string& runDir, const std::map<std::string, std::string>& artifacts) {
  Value result = Value(Object{});
  result["slug"] = name;
  result["mock"] = opts.Mock;
  result["test"] = test;
  result["feed_only"] = opts.FeedOnly;
  result["run_dir"] = runDir;
  result["candidates"] = artifacts.at("candidates");
  result["summary"] = artifacts.at("detector_summary");
  result["report_target"] = artifacts.at("run_report");
  result["brief_path"] = monitorBriefPath(name);
  result["brief_present"] = fileExists(monitorBriefPath(name));
  return result;
}

/// Parses a run command's flags (the slug may stand anywhere); false when
/// the parser already reported a failure or help.
bool parseRunFlags(FlagSet& flags, const std::vector<std::string>& args) {
  // Only limit is named to the reorder, the one flag of these commands that takes a value. Help or
  // a bad flag gives a non-Ok outcome, and the callers then exit with 2.
  return flags.parse(reorderIntermixedFlags(args, {"limit"})) == FlagSet::Outcome::Ok;
}

/// Runs the monitor and prints its result, with the same progress and
/// warnings on err as `detector run`.
int reportRun(const std::string& name, bool mock, bool test, int64_t limit, std::ostream& out,
              std::ostream& err) {
  // The first argument is true for live runs. The JSON is written to out only inside the callback
  // and only after runMonitor succeeds, so a failed run prints nothing on out.
  auto ran = runWithFeedback(!mock, err, [&](RunWatcher& watcher) -> Status {
    auto result = runMonitor(name, mock, test, limit, &watcher);
    if (!result) return fail(result.error());
    writeJSON(out, *result);
    return {};
  });
  if (!ran) return failf(err, "{}", ran.error().message);
  return 0;
}

}  // namespace

// A mock run turns off major feeds, new-only filtering and saving, and a live run turns all three
// on. Both set IncludeAllScored.
detectorOptions monitorRunOptions(const std::string& name, bool mock, int64_t limit) {
  // Every other option keeps the `detector run` default.
  detectorOptions opts;
  opts.ProfilePath = monitorProfilePath(name);
  opts.Limit = limit;
  opts.Mock = mock;
  opts.MajorFeeds = !mock;
  opts.NewOnly = !mock;
  opts.Save = !mock;
  opts.MonitorName = name;
  opts.IncludeAllScored = true;
  return opts;
}

bool shouldRunFeedOnly(const monitorProfile& profile, const detectorOptions& opts) {
  auto requested = requestedSourcesFor(opts, profile);
  // When the requested sources cannot be worked out, the run keeps its normal sources.
  if (!requested) return false;
  std::vector<std::string> sources = *requested;
  // x_trends is removed before the availability check, so it alone never keeps a run off
  // feed-only. Example: a profile asking only for x_trends leaves an empty list and goes on to the
  // feed test.
  std::erase(sources, "x_trends");
  if (!availableSources(configFromEnv(), sources).empty()) return false;
  // Feed-only still needs something to read: the profile's own feed URLs, or the major feeds,
  // which monitorRunOptions turns on for every live run.
  return !profile.FeedURLs.empty() || opts.MajorFeeds;
}

// Example: a live, feed-only run of slug acme with limit 20 gives "tidewire detector run --profile
// <home>/monitors/acme/profile.json --monitor-name acme --depth <depth> --limit 20 --feed-only
// --major-feeds --save --new-only".
std::string monitorDetectorCommand(const std::string& name, const detectorOptions& opts) {
  std::vector<std::string> words = {
      "tidewire", "detector", "run",      "--profile", monitorProfilePath(name),  "--monitor-name",
      name,       "--depth",  opts.Depth, "--limit",   std::to_string(opts.Limit)};
  for (const SwitchWord& flag : kSwitchWords) {
    if (opts.*flag.option) words.emplace_back(flag.word);
  }
  return join(words, " ");
}

Result<std::string> monitorRunDir(std::string_view name) {
  std::string runs = monitorRunsDir(name);
  if (auto made = makeDirs(runs, 0755); !made) return fail(made.error());
  // Created exclusively, so two runs starting in the same second (also in
  // two processes) never share a directory.
  std::string path = joinPath(runs, compactSecond(now()) + "Z");
  // The first mkdir fails with EEXIST only when that second's name is already taken, and any other
  // errno is reported at once. The fallback is tried exactly once, and EEXIST there is an error
  // too.
  if (::mkdir(path.c_str(), 0755) == 0) return path;
  if (errno != EEXIST) return fail(errnoError("mkdir", path));
  path = fractionalRunDir(runs);
  if (::mkdir(path.c_str(), 0755) != 0) return fail(errnoError("mkdir", path));
  return path;
}

Result<Value> runMonitor(const std::string& name, bool mock, bool test, int64_t limit,
                         RunWatcher* watcher) {
  // A missing profile is reported before any directory is made, so a mistyped slug leaves nothing
  // on disk.
  if (!fileExists(monitorProfilePath(name))) return fail("monitor profile not found: {}", name);
  auto profile = profileFromFile(monitorProfilePath(name));
  if (!profile) return fail(profile.error());

  auto created = monitorRunDir(name);
  if (!created) return fail(created.error());
  const std::string& runDir = *created;
  auto artifacts = artifactPaths(runDir);
  detectorOptions opts = monitorRunOptions(name, mock, limit);
  // Mock runs never go feed-only. The decision needs the loaded profile, so it comes after
  // monitorRunOptions.
  if (!mock) opts.FeedOnly = shouldRunFeedOnly(*profile, opts);
  // The command line is logged before the detector starts, so it is there even when the run fails.
  if (auto logged =
          writeFileAtomic(artifacts["commands"], monitorDetectorCommand(name, opts) + "\n", 0644);
      !logged) {
    return fail(logged.error());
  }

  std::ostringstream candidates;
  if (auto ran = detectorRun(candidates, opts, watcher); !ran) {
    // The detector's error is saved and then returned unchanged. A failure to save it is ignored.
    saveDetectorError(artifacts["detector_stderr"], ran.error());
    return fail(ran.error());
  }
  // On success the error file is still written, empty, so it never keeps text from a failure.
  if (auto cleared = writeFileAtomic(artifacts["detector_stderr"], "", 0644); !cleared) {
    return fail(cleared.error());
  }
  if (auto saved = writeFileAtomic(artifacts["candidates"], candidates.str(), 0644); !saved) {
    return fail(saved.error());
  }
  // The summary is built from the candidates as read back from the file just written, not from the
  // in-memory text.
  auto document = readJSONMap(artifacts["candidates"]);
  if (!document) return fail(document.error());
  if (auto summarized = writeRunSummary(*document, artifacts["candidates"], kSummaryTop, now(),
                                        artifacts["detector_summary"]);
      !summarized) {
    return fail(summarized.error());
  }
  return resultObject(name, opts, test, runDir, artifacts);
}

// Test runs are mock unless --live is given. --mock only matters for rejecting its use together
// with --live, and anything but exactly one slug gives the usage text.
int cmdMonitorTest(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("monitor test", err);
  bool mock = false;
  bool live = false;
  int64_t limit = 0;
  flags.boolFlag("mock", &mock, false, "Run deterministic mock sources");
  flags.boolFlag("live", &live, false, "Run available live sources");
  flags.intFlag("limit", &limit, 20, "Maximum emitted signals");
  if (!parseRunFlags(flags, args)) return 2;
  if (flags.args().size() != 1) return failf(err, "{}", kTestUsage);
  if (mock && live) return failf(err, "choose only one of --mock or --live");
  return reportRun(flags.args().front(), !live, true, limit, out, err);
}

int cmdMonitorRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("monitor run", err);
  bool mock = false;
  int64_t limit = 0;
  flags.boolFlag("mock", &mock, false, "Run deterministic mock sources");
  flags.intFlag("limit", &limit, 20, "Maximum emitted signals");
  if (!parseRunFlags(flags, args)) return 2;
  if (flags.args().size() != 1) return failf(err, "{}", kRunUsage);
  // Unlike test, run is live unless --mock is given.
  return reportRun(flags.args().front(), mock, false, limit, out, err);
}

}  // namespace tidewire
