/*
 * Writes a monitor's agent schedule and shows or edits its brief. cmdMonitorSchedule resolves the
 * runtime, builds one record with scheduleRecord, writes it as schedule.json, renders schedule.md
 * from that same record and prints the JSON. The markdown reads every field back from the record,
 * so the two files agree. The suggested minute comes from a hash of the slug, so it is the same on
 * every call for one monitor. cmdMonitorBrief prints the brief, prints its metadata as JSON, or
 * opens it in an editor.
 */
#include "monitor/monitor_schedule.hpp"

#include <cstdint>
#include <sstream>

#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/sys/process.hpp"
#include "base/sys/shell.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "install/runtimes.hpp"
#include "install/workspace.hpp"

namespace tidewire {
namespace {

constexpr std::string_view kScheduleUsage =
    "usage: tidewire monitor schedule <slug> --runtime <agent-runtime> --every 1h";
constexpr std::string_view kBriefUsage = "usage: tidewire monitor brief <slug> [--edit|--json]";

/// Environment variables naming the brief editor, in order of preference.
constexpr std::string_view kEditorVariables[] = {"TIDEWIRE_EDITOR", "VISUAL", "EDITOR"};

// This is the 32-bit FNV-1a hash: each byte is xored in and the hash is then multiplied, wrapping
// modulo 2^32 as uint32_t. The result must stay fixed for a given slug, because the printed
// instructions quote this formula.
uint32_t fnv32a(std::string_view bytes) {
  uint32_t hash = 2166136261u;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

/// The runtime a schedule names: the selection's choice, "manual" unless it is a runtime.
std::string scheduleRuntime(const std::string& selection) {
  // selectSetupRuntime resolves the selection, "auto" included. Anything it returns other than the
  // four runtime names listed becomes "manual".
  std::string runtime = selectSetupRuntime(selection);
  for (std::string_view known : {"codex", "claude", "hermes", "openclaw"}) {
    if (runtime == known) return runtime;
  }
  return "manual";
}

// The text states the same minute rule that suggestedScheduleMinute applies and includes the
// computed minute, so an agent can check it.
std::string scheduleInstructions(const std::string& every, const std::string& runCommand,
                                 const std::string& runtime, int minute) {
  return fmt::format(
      "Every {}, run `{}` inside {}, then use the installed "
      "tidewire-detector skill to complete LLM analysis and render run.md from the JSON "
      "artifacts. When installing the recurring schedule, pick a stable random minute in [1, "
      "59], never minute 0; suggested_minute is {} from `minute = (fnv32a(slug) % 59) + 1`. "
      "Apply the same jitter to daily and weekly schedules, and avoid common top-of-hour, "
      "midnight, and Monday-09:00 defaults. This spreads load across the Tidewire/Corvantis "
      "backend so we don't get a thundering-herd spike at the top of every hour.",
      every, runCommand, runtime, minute);
}

std::string jsonText(const Value& value) {
  std::ostringstream text;
  writeJSON(text, value);
  return text.str();
}

/// The editor program: the first non-blank editor variable, else "vi".
std::string briefEditor() {
  // The variables are tried in table order. The value is trimmed, so a variable holding only
  // spaces counts as unset.
  for (std::string_view name : kEditorVariables) {
    std::string value = trim(getEnv(std::string(name)));
    if (!value.empty()) return value;
  }
  return "vi";
}

int editBrief(const std::string& path, std::ostream& out, std::ostream& err) {
  std::string editor = briefEditor();
  // The whole editor value is looked up as a single program name on the search path.
  auto program = lookPath(editor);
  if (!program) return failf(err, "exec: \"{}\": executable file not found in $PATH", editor);
  // The editor runs attached to out and err with this process's environment. A non-zero exit
  // status makes the command fail.
  auto outcome = runAttached({*program, path}, environmentEntries(), out, err);
  if (!outcome) return failf(err, "{}", outcome.error().message);
  if (outcome->exitStatus != 0) return failf(err, "exit status {}", outcome->exitStatus);
  return 0;
}

}  // namespace

int suggestedScheduleMinute(std::string_view name) {
  // The hash modulo 59 lies in [0, 58], so the minute lies in [1, 59] and is never 0. The name is
  // slugged first, so "Acme News" and "acme-news" get the same minute.
  return static_cast<int>(fnv32a(slugify(name)) % 59u) + 1;
}

Value scheduleRecord(const std::string& name, const std::string& runtime,
                     const std::string& every) {
  int minute = suggestedScheduleMinute(name);
  // "tidewire monitor run ..." when that name on the search path is this
  // program, else this program's own path, so the harness can start it.
  std::string runCommand = commandHint(tidewireCLIInvocation(), "monitor run " + shellQuote(name));
  Value record = Value::emptyObject();
  // "slug" holds the name as typed, not slugified, while every path in the record is slugged.
  record["slug"] = name;
  record["runtime"] = runtime;
  record["every"] = every;
  record["suggested_minute"] = minute;
  record["system_cron"] = false;
  record["schedule_path"] = monitorSchedulePath(name);
  record["instructions"] = scheduleInstructions(every, runCommand, runtime, minute);
  // This is the only field that differs between two calls with the same arguments.
  record["installed_at"] = rfc3339Nano(now());
  record["run_command"] = runCommand;
  record["artifact_scope"] = "agent_harness";
  return record;
}

std::string renderScheduleMarkdown(const Value& record) {
  const std::string slug = stringValue(record.get("slug"));
  // The minute comes back through the JSON number type and is cast to an integer for printing.
  const int64_t minute = static_cast<int64_t>(numberValue(record.get("suggested_minute")).value);
  return fmt::format(
      "# Tidewire Agent Schedule\n\n- Monitor: {}\n- Runtime: {}\n- Every: {}\n- Suggested "
      "minute: {}\n- System cron installed: false\n\n{}\n\n## Cron Jitter\n\nPick a stable random "
      "minute in [1, 59], never minute 0. Use\n`minute = (fnv32a(slug) % 59) + 1`; this schedule "
      "suggests minute {} for\n`{}`. For hourly schedules, use that minute instead of the top of "
      "the hour.\nFor daily or weekly schedules, use the same minute rule and avoid "
      "common\nmidnight or Monday-09:00 defaults. This spreads load across the\nTidewire/Corvantis "
      "backend so we don't get a thundering-herd spike at the top\nof every hour.\n\nThis is an "
      "agent-harness schedule contract. Do not install this monitor in\nsystem cron for v1; the "
      "run must trigger the agent harness so the LLM analysis\nstep can operate on the detector "
      "artifacts.\n",
      slug, stringValue(record.get("runtime")), stringValue(record.get("every")), minute,
      stringValue(record.get("instructions")), minute, slug);
}

int cmdMonitorSchedule(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("monitor schedule", err);
  std::string runtime;
  std::string every;
  flags.stringFlag("runtime", &runtime, "auto",
                   "Agent runtime: auto, openclaw, hermes, claude, codex");
  flags.stringFlag("every", &every, "1h", "Schedule interval");
  if (flags.parse(reorderIntermixedFlags(args, {"runtime", "every"})) != FlagSet::Outcome::Ok) {
    return 2;
  }
  if (flags.args().size() != 1) return failf(err, "{}", kScheduleUsage);
  const std::string& name = flags.args()[0];
  if (!isRegularFile(monitorProfilePath(name))) {
    return failf(err, "monitor profile not found: {}", name);
  }
  if (auto made = makeDirs(monitorDir(name)); !made) return failf(err, "{}", made.error().message);
  Value record = scheduleRecord(name, scheduleRuntime(runtime), every);
  std::string json = jsonText(record);
  // The JSON is written first, so if the markdown write fails, the new schedule.json stays beside
  // an older or absent schedule.md.
  if (auto written = writeFileAtomic(monitorScheduleJSONPath(name), json); !written) {
    return failf(err, "{}", written.error().message);
  }
  if (auto written = writeFileAtomic(monitorSchedulePath(name), renderScheduleMarkdown(record));
      !written) {
    return failf(err, "{}", written.error().message);
  }
  // Nothing is printed unless both files were written.
  out << json;
  return 0;
}

int cmdMonitorBrief(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("monitor brief", err);
  bool edit = false;
  bool json = false;
  flags.boolFlag("edit", &edit, false, "Open the brief in $EDITOR");
  flags.boolFlag("json", &json, false, "Emit brief metadata as JSON instead of contents");
  if (flags.parse(reorderIntermixedFlags(args, {})) != FlagSet::Outcome::Ok) return 2;
  if (flags.args().size() != 1) return failf(err, "{}", kBriefUsage);
  const std::string& name = flags.args()[0];
  // The profile, not the brief, decides whether the monitor exists, so a monitor without a brief
  // still passes.
  if (!isRegularFile(monitorProfilePath(name))) return failf(err, "monitor not found: {}", name);
  const std::string path = monitorBriefPath(name);
  // --edit is checked first, so it wins over --json when both are given. Nothing here requires the
  // brief to exist before editing.
  if (edit) return editBrief(path, out, err);
  if (json) {
    Value doc = Value::emptyObject();
    doc["slug"] = name;
    doc["brief_path"] = path;
    doc["brief_present"] = isRegularFile(path);
    writeJSON(out, doc);
    return 0;
  }
  auto brief = readFile(path);
  // Any read failure, not only a missing file, is reported as no brief found.
  if (!brief) return failf(err, "no brief found for {} (expected {})", name, path);
  out << *brief;
  return 0;
}

}  // namespace tidewire
