/*
 * Implements the `monitor init`, `monitor status` and `monitor open` commands on top of the path
 * helpers of install/workspace. Init reads a profile JSON and picks a slug. It refuses an existing
 * profile unless --force is given, then writes the profile copy and, only when none exists, the
 * brief. Status and open share monitorStatus, which only probes files and lists run directories,
 * so neither of them writes anything. The commands print JSON or a path to out, report errors
 * through failf on err, and return 2 when flag parsing fails.
 */
#include "monitor/monitor_workspace.hpp"

#include <fmt/format.h>

#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "install/workspace.hpp"
#include "pipeline/step_io.hpp"

namespace tidewire {
namespace {

constexpr const char* kInitUsage = "usage: tidewire monitor init [slug] --profile profile.json";

// A fmt format string: {0} is filled with the client name in both places it appears, so any
// literal brace added to this text must be doubled or fmt::format will read it as a field.
constexpr const char* kBriefFormat =
    "# {0} \u2014 Brief\n\nThis file is the source of truth for what {0} will and won't pitch, and "
    "how the\ntidewire scan should be presented. It is prose on purpose \u2014 edit it like a "
    "note.\nThe detector reads it when judging standing and rendering your report, and\nshould "
    "update it when you give feedback about what you do and don't want.\n\nDelete a comment and "
    "write under the heading to activate that section. An\nuntouched brief changes "
    "nothing.\n\n## Audience\n<!-- Who is reached, ultimately? e.g. \"regular consumers\", "
    "\"CISOs at mid-market SaaS\". This sets the altitude of an acceptable pitch. -->\n\n## We "
    "pitch\n<!-- The concrete kinds of stories that are fair game. Be specific. -->\n\n## We never "
    "pitch\n<!-- Hard rules: a story matching one can never be pitch-ready. A genuinely big story "
    "stays surfaced as awareness-only (never hidden), just not pitched. e.g. "
    "\"policy/legislation process\", \"a competitor's own press releases\". -->\n\n## How to "
    "surface\n<!-- Presentation preferences. e.g. \"lead with pitch-ready only\", \"collapse the "
    "big-stories/awareness section to a one-line count\". -->\n\n## Examples\n<!-- Good/bad "
    "examples, each dated. This doubles as the feedback log: when you reject something, it lands "
    "here. -->\n";

/// The path when it names a regular file, else null.
Value pathIfFile(const std::string& path) {
  // The null Value is written as JSON null, so a status field reads null rather than naming a file
  // that is not there.
  return fileExists(path) ? Value(path) : Value();
}

/// The slug of `monitor init`: the positional name, else the company, else "monitor".
std::string initSlug(const std::vector<std::string>& positionals, const monitorProfile& profile) {
  // An empty positional falls through to the company, as does no positional at all; an empty
  // company gives the slug of "monitor".
  if (!positionals.empty() && !positionals.front().empty()) return slugify(positionals.front());
  return slugify(profile.Company.empty() ? "monitor" : profile.Company);
}

/// Writes the profile copy and, when none exists yet, the brief.
Status writeWorkspace(const std::string& slug, const Value& profileObject,
                      const monitorProfile& profile) {
  if (auto made = makeDirs(monitorDir(slug), 0755); !made) return made;
  // The profile is rewritten on every call; guarding an existing one is left to the caller's
  // --force check.
  if (auto written = writeFileAtomic(monitorProfilePath(slug), toJSON(profileObject), 0644);
      !written) {
    return written;
  }
  // An existing brief holds the user's and the agent's edits: never replaced.
  if (fileExists(monitorBriefPath(slug))) return {};
  return writeFileAtomic(monitorBriefPath(slug), briefTemplate(profile), 0644);
}

}  // namespace

std::string briefTemplate(const monitorProfile& profile) {
  // Trimming first makes a whitespace-only company count as none.
  std::string client = trim(profile.Company);
  if (client.empty()) client = "This client";
  return fmt::format(kBriefFormat, client);
}

std::vector<std::string> monitorRuns(std::string_view name) {
  return subdirectories(monitorRunsDir(name));
}

Value monitorStatus(std::string_view name) {
  std::vector<std::string> runs = monitorRuns(name);
  Value status = Value(Object{});
  status["slug"] = std::string(name);
  // "exists" follows the profile file only, so a monitor directory without a profile still reads
  // as not existing.
  status["exists"] = fileExists(monitorProfilePath(name));
  status["monitor_dir"] = monitorDir(name);
  status["profile_path"] = monitorProfilePath(name);
  status["brief_path"] = monitorBriefPath(name);
  status["brief_present"] = fileExists(monitorBriefPath(name));
  status["schedule_path"] = pathIfFile(monitorSchedulePath(name));
  status["schedule_json_path"] = pathIfFile(monitorScheduleJSONPath(name));
  status["run_count"] = static_cast<int64_t>(runs.size());
  // Latest means last in the byte-ordered run list. Only that run is checked for run.md, so the
  // report path is null when it lacks one, even if an earlier run has a report.
  status["latest_run_dir"] = runs.empty() ? Value() : Value(runs.back());
  status["latest_report_path"] =
      runs.empty() ? Value() : pathIfFile(joinPath(runs.back(), "run.md"));
  return status;
}

int cmdMonitorInit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("monitor init", err);
  std::string profilePath;
  bool force = false;
  flags.stringFlag("profile", &profilePath, "", "Profile JSON to save");
  flags.boolFlag("force", &force, false, "Overwrite an existing monitor profile");
  // The args are reordered so flags may be mixed with the positional slug; "profile" is named as
  // the flag that takes a value.
  if (flags.parse(reorderIntermixedFlags(args, {"profile"})) != FlagSet::Outcome::Ok) return 2;
  if (profilePath.empty()) return failf(err, "{}", kInitUsage);

  auto object = readStepJSONMap(profilePath);
  if (!object) return failf(err, "{}", object.error().message);
  monitorProfile profile = profileFromMap(*object);
  std::string slug = initSlug(flags.args(), profile);
  // --force only lifts this check; writeWorkspace still keeps an existing brief, so a forced init
  // replaces the profile alone.
  if (fileExists(monitorProfilePath(slug)) && !force) {
    return failf(err, "monitor already exists: {}", slug);
  }
  if (auto written = writeWorkspace(slug, *object, profile); !written) {
    return failf(err, "{}", written.error().message);
  }
  Value result = Value(Object{});
  result["slug"] = slug;
  result["profile_path"] = monitorProfilePath(slug);
  result["monitor_dir"] = monitorDir(slug);
  result["brief_path"] = monitorBriefPath(slug);
  writeJSON(out, result);
  return 0;
}

int cmdMonitorStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return failf(err, "usage: tidewire monitor status <slug>");
  Value status = monitorStatus(args.front());
  writeJSON(out, status);
  // The record is printed even for an unknown monitor; only the exit code, 1, tells the caller it
  // is missing.
  return status.get("exists").boolean() ? 0 : 1;
}

int cmdMonitorOpen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return failf(err, "usage: tidewire monitor open <slug>");
  const std::string& name = args.front();
  Value status = monitorStatus(name);
  if (!status.get("exists").boolean()) return failf(err, "monitor not found: {}", name);
  const Value& report = status.get("latest_report_path");
  // Falls back to the monitor directory when there is no run or the latest run has no run.md.
  out << (report.isString() ? report.str() : status.get("monitor_dir").str()) << '\n';
  return 0;
}

}  // namespace tidewire
