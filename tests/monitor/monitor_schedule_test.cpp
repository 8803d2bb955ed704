#include "monitor/monitor_schedule.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/sys/paths.hpp"
#include "install/workspace.hpp"
#include "monitor_test_util.hpp"
#include "support/stand_in.hpp"

namespace tidewire {
namespace {

using testing::runMonitorCommand;

/// A monitor directory holding only a profile (all that schedule and brief need).
void makeMonitor(const std::string& name) {
  // The directory must exist first, because an ofstream does not create parent directories;
  // without it no profile would be written and later commands would report the monitor as missing.
  std::filesystem::create_directories(monitorDir(name));
  // An empty JSON object is enough for these tests, since none of them reads a field of the
  // profile.
  std::ofstream(monitorProfilePath(name)) << "{}";
}

// The minute depends only on the name passed in, so the expected values must be identical on every
// run; changing the hash or the modulus changes every row here.
TEST(MonitorSchedule, SuggestedMinuteIsStableAndNeverZero) {
  // Per the formula in the written instructions, `(fnv32a(slug) % 59) + 1`, each result lies in
  // 1..59, so even the empty name gets a non-zero minute.
  const std::pair<const char*, int> cases[] = {
      {"acme", 28}, {"monitor", 27}, {"acme-robotics", 26}, {"Acme Robotics", 26}, {"", 27}};
  for (const auto& [name, minute] : cases) EXPECT_EQ(suggestedScheduleMinute(name), minute) << name;
}

TEST(MonitorSchedule, WritesTheContractAndPrintsIt) {
  testing::MonitorHome home;
  testing::StandInBin bin;
  bin.add("codex");
  bin.add("tidewire");
  home.system().setEnv("PATH", bin.dir());
  home.system().setEnv("TIDEWIRE_DISTRIBUTION", "npm");
  makeMonitor("acme");

  // With no flags, the runtime is detected and the interval defaults to 1h, as the assertions
  // below show.
  auto run = runMonitorCommand({"schedule", "acme"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string json = testing::slurp(monitorScheduleJSONPath("acme"));
  // Stdout must be byte-identical to the file, so the command prints exactly the JSON it saved.
  EXPECT_EQ(run.out, json);
  Value record = testing::json(json);
  // The record holds exactly ten keys; adding a field to the schedule contract must update this
  // count.
  EXPECT_EQ(record.object().size(), 10u);
  EXPECT_EQ(record.get("runtime").str(), "codex");
  EXPECT_EQ(record.get("every").str(), "1h");
  EXPECT_EQ(record.get("suggested_minute").number(), 28);
  // system_cron stays false: the command only writes files and installs no cron entry.
  EXPECT_FALSE(record.get("system_cron").boolean());
  EXPECT_EQ(record.get("run_command").str(), "tidewire monitor run acme");
  // The timestamp comes from MonitorHome's fixed clock, fractional seconds included, so the value
  // is exact.
  EXPECT_EQ(record.get("installed_at").str(), "2026-05-01T12:00:00.25Z");
  EXPECT_EQ(record.get("artifact_scope").str(), "agent_harness");
  EXPECT_EQ(record.get("schedule_path").str(), monitorSchedulePath("acme"));
  EXPECT_TRUE(
      record.get("instructions")
          .str()
          .starts_with(
              "Every 1h, run `tidewire monitor run acme` inside codex, then use the installed"));
  // The instructions quote the jitter formula together with the computed minute, so a reader can
  // re-derive it.
  EXPECT_NE(record.get("instructions")
                .str()
                .find("suggested_minute is 28 from `minute = (fnv32a(slug) % 59) + 1`."),
            std::string::npos);

  // The Markdown file at schedule_path repeats the JSON fields as a bullet header before the same
  // instructions text.
  const std::string markdown = testing::slurp(monitorSchedulePath("acme"));
  EXPECT_TRUE(
      markdown.starts_with("# Tidewire Agent Schedule\n\n- Monitor: acme\n- Runtime: "
                           "codex\n- Every: 1h\n- Suggested minute: 28\n- System cron "
                           "installed: false\n\nEvery 1h, run"))
      << markdown;
  EXPECT_NE(markdown.find("## Cron Jitter\n\nPick a stable random minute in [1, 59], never minute "
                          "0. Use\n`minute = (fnv32a(slug) % 59) + 1`; this schedule suggests "
                          "minute 28 for\n`acme`."),
            std::string::npos);
  // Checking the tail pins both the closing sentence and the single trailing newline.
  EXPECT_TRUE(markdown.ends_with("step can operate on the detector artifacts.\n"));
}

TEST(MonitorSchedule, RuntimeEveryAndQuoting) {
  testing::MonitorHome home;
  testing::StandInBin bin;
  bin.add("tidewire");
  home.system().setEnv("PATH", bin.dir());
  home.system().setEnv("TIDEWIRE_DISTRIBUTION", "npm");
  // Two monitors: one name with a space and one with an apostrophe, to exercise shell quoting.
  for (const char* name : {"Acme Robotics", "O'Brien"}) makeMonitor(name);

  // Only `tidewire` is on PATH here, so these flag values resolve by name rather than by
  // detection: aliases collapse to one runtime name, `none` and `manual` both give manual, and a
  // comma-separated list resolves to the single entry shown.
  const std::pair<std::string, std::string> runtimes[] = {
      {"auto", "claude"},   {"all", "claude"},         {"none", "manual"},
      {"manual", "manual"}, {"claude-code", "claude"}, {"cursor,hermes", "hermes"},
  };
  for (const auto& [flag, want] : runtimes) {
    // Flags appear both before and after the slug, and `--every` is given in `=` form; both
    // placements must parse.
    auto run = runMonitorCommand({"schedule", "--runtime", flag, "Acme Robotics", "--every=15m"});
    ASSERT_EQ(run.status, 0) << flag << run.err;
    Value record = testing::json(run.out);
    EXPECT_EQ(record.get("runtime").str(), want) << flag;
    EXPECT_EQ(record.get("every").str(), "15m");
    // The slug is recorded as given, spaces and case intact, with no slugification.
    EXPECT_EQ(record.get("slug").str(), "Acme Robotics");
    // A name containing a space is single-quoted so the shell sees it as one argument.
    EXPECT_EQ(record.get("run_command").str(), "tidewire monitor run 'Acme Robotics'");
  }
  // No `--runtime` is given, and no runtime binary is on PATH; only run_command is checked.
  auto quoted = runMonitorCommand({"schedule", "O'Brien"});
  // An apostrophe cannot sit inside single quotes, so it becomes close-quote, escaped quote,
  // reopen: `'\''`.
  EXPECT_EQ(testing::json(quoted.out).get("run_command").str(),
            "tidewire monitor run 'O'\\''Brien'");
}

TEST(MonitorSchedule, RunCommandStartsThisProgramWhenTidewireIsNotOnThePath) {
  testing::MonitorHome home;
  testing::TempDir emptyBin;
  // PATH is an existing but empty directory, so no `tidewire` can be found through it.
  home.system().setEnv("PATH", emptyBin.path());
  makeMonitor("acme");
  // The only reachable program is the copy under the tidewire home's bin directory.
  const std::string installed = tidewireHome() + "/bin/tidewire";
  std::filesystem::create_directories(std::filesystem::path(installed).parent_path());
  std::ofstream(installed) << "#!/bin/sh\n";
  // The file gets owner read, write and execute permission so it is a runnable program file.
  std::filesystem::permissions(installed, std::filesystem::perms::owner_all);

  Value record = testing::json(runMonitorCommand({"schedule", "acme"}).out);
  // run_command now uses the absolute installed path instead of the bare command name.
  EXPECT_EQ(record.get("run_command").str(), installed + " monitor run acme");
  // No runtime binary is on PATH here either, yet the instructions still name a runtime.
  EXPECT_TRUE(record.get("instructions")
                  .str()
                  .starts_with("Every 1h, run `" + installed + " monitor run acme` inside claude"));
}

TEST(MonitorSchedule, Errors) {
  testing::MonitorHome home;
  const std::string usage =
      "[error] usage: tidewire monitor schedule <slug> --runtime <agent-runtime> --every 1h\n";
  // Zero positional arguments and two positional arguments both print the same usage line.
  EXPECT_EQ(runMonitorCommand({"schedule"}).err, usage);
  EXPECT_EQ(runMonitorCommand({"schedule", "a", "b"}).err, usage);
  // A well-formed call for a monitor with no profile exits 1 with a named error.
  auto missing = runMonitorCommand({"schedule", "ghost"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "[error] monitor profile not found: ghost\n");
  // An unknown flag fails in the flag parser with status 2, distinct from the status 1 used for
  // usage and lookup errors.
  EXPECT_EQ(runMonitorCommand({"schedule", "x", "--bogus"}).status, 2);
}

TEST(MonitorBrief, ShowJsonAndMissing) {
  testing::MonitorHome home;
  makeMonitor("acme");
  // The brief is written without a final newline to show it is echoed byte for byte.
  std::ofstream(monitorBriefPath("acme")) << "# Brief\nno newline at end";
  auto shown = runMonitorCommand({"brief", "acme"});
  EXPECT_EQ(shown.status, 0);
  // Nothing is appended, not even a newline.
  EXPECT_EQ(shown.out, "# Brief\nno newline at end");

  std::filesystem::remove(monitorBriefPath("acme"));
  auto missing = runMonitorCommand({"brief", "acme"});
  EXPECT_EQ(missing.status, 1);
  // A missing brief is an error that names the path where it was expected.
  EXPECT_EQ(missing.err,
            "[error] no brief found for acme (expected " + monitorBriefPath("acme") + ")\n");
  // `--json` succeeds even without a brief; it reports the path with brief_present false.
  auto json = runMonitorCommand({"brief", "--json", "acme"});
  EXPECT_EQ(json.status, 0);
  // Comparing the compact serialisation pins every key, so an extra field would fail this check.
  EXPECT_EQ(testing::compact(testing::json(json.out)),
            R"({"brief_path":")" + monitorBriefPath("acme") +
                R"(","brief_present":false,"slug":"acme"})");

  // For brief, an unknown monitor reads "monitor not found", unlike schedule's "monitor profile
  // not found".
  EXPECT_EQ(runMonitorCommand({"brief", "ghost"}).err, "[error] monitor not found: ghost\n");
  EXPECT_EQ(runMonitorCommand({"brief"}).err,
            "[error] usage: tidewire monitor brief <slug> [--edit|--json]\n");
}

TEST(MonitorBrief, EditOpensTheEditorNamedByTheVariables) {
  testing::MonitorHome home;
  testing::StandInBin bin;
  bin.add("my-editor");
  bin.add("vi");
  bin.add("failing-editor", 3);
  home.system().setEnv("PATH", bin.dir());
  makeMonitor("acme");

  // --edit wins over --json; the brief need not exist.
  auto plain = runMonitorCommand({"brief", "acme", "--edit", "--json"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "");
  // With no editor variable set in this test, the command falls back to `vi`, passing only the
  // brief path.
  EXPECT_EQ(bin.args("vi"), std::vector<std::string>{monitorBriefPath("acme")});

  home.system().setEnv("EDITOR", "failing-editor");
  // VISUAL wins over EDITOR, and the spaces around its value are trimmed before lookup.
  home.system().setEnv("VISUAL", " my-editor ");
  EXPECT_EQ(runMonitorCommand({"brief", "--edit", "acme"}).status, 0);
  EXPECT_EQ(bin.args("my-editor"), std::vector<std::string>{monitorBriefPath("acme")});

  // TIDEWIRE_EDITOR outranks both VISUAL and EDITOR.
  home.system().setEnv("TIDEWIRE_EDITOR", "failing-editor");
  // The editor's non-zero exit status is surfaced as the error text.
  EXPECT_EQ(runMonitorCommand({"brief", "--edit", "acme"}).err, "[error] exit status 3\n");

  // The value is one program name, never split into words.
  home.system().setEnv("TIDEWIRE_EDITOR", "my-editor -w");
  auto split = runMonitorCommand({"brief", "--edit", "acme"});
  // The whole value is looked up as a single executable name, so the lookup fails and the command
  // exits 1.
  EXPECT_EQ(split.status, 1);
  EXPECT_EQ(split.err, "[error] exec: \"my-editor -w\": executable file not found in $PATH\n");
}

}  // namespace
}  // namespace tidewire
