/*
 * Tests MCP server registration through each runtime tool, the Hermes YAML reading and editing,
 * the status report and the bridge's environment and proxy arguments. World limits PATH to one
 * test bin directory and places an executable at the home install path, which setup then registers
 * as the bridge command. FakeRuntime drops a shell script into that bin directory that keeps each
 * entry as a file in its own temp directory and logs every call. Tests can then check both what
 * setup ran and what it left stored. mcpSetup runs cmdMCPSetup once and captures its status and
 * both streams.
 */
#include "install/mcp.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/sys/files.hpp"
#include "install/install.hpp"
#include "install/mcp_bridge.hpp"
#include "support/stand_in.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using Lines = std::vector<std::string>;

// Result of one cmdMCPSetup run, with both streams captured as text.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The ofstream temporary is destroyed at the end of its statement, so the file is flushed and
// closed before chmod makes it runnable through a PATH lookup.
void writeExecutable(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

/// A runtime tool that keeps its MCP entries the way the real ones do:
/// "mcp get|show NAME" prints an entry and exits 0, or exits 1 when there is
/// none; "mcp add|set NAME ..." replaces an entry and exits 0 (Codex,
/// OpenClaw); "mcp add-json --scope user NAME JSON" refuses an existing
/// entry with exit 1 (Claude Code). Every call is logged, one line each.
class FakeRuntime {
 public:
  // In the script, "$*" joins all arguments with spaces for the log, and the entry file is named
  // by $3 (NAME in "mcp get NAME"). For add and set, "shift 3" drops "mcp add NAME" and stores the
  // rest of the arguments. add-json takes NAME from $5 and the JSON from $6, because "--scope
  // user" fills $3 and $4. Any other subcommand exits 2.
  FakeRuntime(const std::string& binDir, const std::string& name) : name_(name) {
    writeExecutable(binDir + "/" + name, R"(#!/bin/sh
printf '%s\n' "$*" >> ')" + store_.file("calls") +
                                             R"('
entry=')" + store_.path() + R"('/"$3"
case "$1 $2" in
  "mcp get"|"mcp show")
    if [ -f "$entry" ]; then /bin/cat "$entry"; exit 0; fi
    echo "Error: No MCP server named '$3' found."; exit 1 ;;
  "mcp add"|"mcp set")
    shift 3; printf '%s\n' "$*" > "$entry"; exit 0 ;;
  "mcp add-json")
    entry=')" + store_.path() + R"('/"$5"
    if [ -f "$entry" ]; then echo "MCP server $5 already exists in user config"; exit 1; fi
    printf '%s\n' "$6" > "$entry"; exit 0 ;;
esac
exit 2
)");
  }
  /// The stored entry ("" when none).
  std::string entry() const {
    // Only the entry named corvantis is read. A missing file leaves the stream empty, so the
    // result is "".
    std::ifstream in(store_.file("corvantis"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Writes the store file directly rather than through the script, so no line is added to the call
  // log; SecondRegistration relies on this when it counts calls.
  void setEntry(const std::string& text) const { store_.write("corvantis", text); }
  /// Every call's arguments, one line per call.
  Lines calls() const {
    Lines lines;
    std::ifstream in(store_.file("calls"));
    // One element per logged call; before any call the log does not exist and the result is empty.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string name_;
  // Holds both the call log ("calls") and one file per stored entry, named after the server.
  testing::TempDir store_;
};

// PATH is set to the bin directory alone, so any runtime tool a test does not add is absent for
// setup.
struct World {
  testing::ScopedSystem system;
  testing::StandInBin bin;
  World() {
    system.setEnv("PATH", bin.dir());
    // An executable must exist at the home install path, since setup refuses to register a command
    // that does not exist.
    writeExecutable(bridge(), "#!/bin/sh\n");
  }
  // The command every runtime entry is expected to name.
  std::string bridge() const { return system.home() + "/.tidewire/bin/tidewire"; }
};

Outcome mcpSetup(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = cmdMCPSetup(args, out, err);
  return {status, out.str(), err.str()};
}

// With TIDEWIRE_RUNTIMES=all and no --runtimes flag, all four runtimes are configured in table
// order. The codex and openclaw tools are read first (get/show) and written only after the read
// reports no entry. The claude tool gets a single add-json, because that tool refuses an existing
// entry by itself.
TEST(MCPSetup, RegistersThroughEachRuntimeTool) {
  World world;
  FakeRuntime codex(world.bin.dir(), "codex");
  FakeRuntime claude(world.bin.dir(), "claude");
  FakeRuntime openclaw(world.bin.dir(), "openclaw");
  world.system.setEnv("TIDEWIRE_RUNTIMES", "all");
  world.system.setEnv("CORVANTIS_API_KEY", "crvs_secretkey1");
  world.system.setEnv("HERMES_CONFIG", world.system.home() + "/hermes/config.yaml");

  Outcome run = mcpSetup({});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "[info] configured Codex MCP server: corvantis\n"
            "[info] configured Claude Code MCP server: corvantis\n"
            "[info] configured OpenClaw MCP server: corvantis\n"
            "[info] configured Hermes MCP server: corvantis\n");
  const std::string b = world.bridge();
  EXPECT_EQ(codex.calls(),
            (Lines{"mcp get corvantis", "mcp add corvantis -- " + b + " mcp-bridge"}));
  EXPECT_EQ(claude.calls(), (Lines{"mcp add-json --scope user corvantis "
                                   R"({"args":["mcp-bridge"],"command":")" +
                                   b + R"(","type":"stdio"})"}));
  EXPECT_EQ(openclaw.calls(),
            (Lines{"mcp show corvantis",
                   R"(mcp set corvantis {"args":["mcp-bridge"],"command":")" + b + "\"}"}));
  // The key set above starts with "crvs_"; no logged argument line may contain it, so the key
  // never appears on any tool's command line.
  for (const FakeRuntime* tool : {&codex, &claude, &openclaw}) {
    for (const std::string& call : tool->calls()) EXPECT_EQ(call.find("crvs_"), std::string::npos);
  }
  // A Hermes config that did not exist is created with a leading blank line before the section,
  // the same shape as the empty-text case in EntryFollowsTheSectionsIndentation.
  EXPECT_EQ(testing::slurp(world.system.home() + "/hermes/config.yaml"),
            "\nmcp_servers:\n  corvantis:\n    command: \"" + b +
                "\"\n    args:\n      - \"mcp-bridge\"\n");
}

// A second run must leave every user-edited entry as it is: existing ones produce warnings on
// stderr, and the Hermes file is left byte for byte.
TEST(MCPSetup, SecondRegistrationKeepsTheUsersEditedEntries) {
  World world;
  FakeRuntime codex(world.bin.dir(), "codex");
  FakeRuntime claude(world.bin.dir(), "claude");
  FakeRuntime openclaw(world.bin.dir(), "openclaw");
  const std::string hermes = world.system.home() + "/hermes/config.yaml";
  world.system.setEnv("HERMES_CONFIG", hermes);
  ASSERT_EQ(mcpSetup({"--runtimes", "all"}).status, 0);

  // The user edits every entry after the first registration.
  codex.setEntry("corvantis\n  command: /opt/tw\n  env_vars: CORVANTIS_API_KEY\n");
  claude.setEntry("{\"command\":\"/opt/tw\"}\n");
  openclaw.setEntry("{\"command\":\"/opt/tw\",\"env\":{\"CORVANTIS_API_KEY\":\"k\"}}\n");
  const std::string userHermes =
      "mcp_servers:\n  corvantis:\n    command: /opt/tw  # mine\n    args: [mcp-bridge]\n";
  std::ofstream(hermes) << userHermes;
  // Snapshot of each tool's call log, so the second run's added calls can be counted.
  std::map<const FakeRuntime*, Lines> callsBefore;
  for (const FakeRuntime* tool : {&codex, &claude, &openclaw}) callsBefore[tool] = tool->calls();

  Outcome again = mcpSetup({"--runtimes", "all"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "[info] Hermes MCP server already configured: corvantis\n");
  // The quoted detail is flattened to one line: in the codex warning the entry's newlines and
  // indentation become single spaces and the trailing newline is dropped. The claude warning
  // quotes add-json's refusal instead of the stored entry.
  EXPECT_EQ(again.err,
            "[warn] Codex MCP server 'corvantis' may already exist; leaving existing config in "
            "place: corvantis command: /opt/tw env_vars: CORVANTIS_API_KEY\n"
            "[warn] Claude Code MCP server 'corvantis' may already exist; leaving existing config "
            "in place: MCP server corvantis already exists in user config\n"
            "[warn] OpenClaw MCP server 'corvantis' may already exist; leaving existing config in "
            "place: {\"command\":\"/opt/tw\",\"env\":{\"CORVANTIS_API_KEY\":\"k\"}}\n");
  EXPECT_EQ(codex.entry(), "corvantis\n  command: /opt/tw\n  env_vars: CORVANTIS_API_KEY\n");
  EXPECT_EQ(claude.entry(), "{\"command\":\"/opt/tw\"}\n");
  EXPECT_EQ(openclaw.entry(), "{\"command\":\"/opt/tw\",\"env\":{\"CORVANTIS_API_KEY\":\"k\"}}\n");
  // The Hermes text with a comment and a flow list counts as already configured and is not
  // rewritten.
  EXPECT_EQ(testing::slurp(hermes), userHermes);
  // Only the read commands ran for the tools that replace entries silently.
  EXPECT_EQ(codex.calls().back(), "mcp get corvantis");
  EXPECT_EQ(openclaw.calls().back(), "mcp show corvantis");
  // Exactly one more call each, the read, so no add or set ran over the user's entry.
  EXPECT_EQ(codex.calls().size(), callsBefore[&codex].size() + 1);
  EXPECT_EQ(openclaw.calls().size(), callsBefore[&openclaw].size() + 1);
}

// The codex tool fails with status 1 and the openclaw tool with status 3; both are warnings and
// setup still returns 0.
TEST(MCPSetup, FailedRegistrationOnlyWarnsWithTheToolsOwnWords) {
  World world;
  world.bin.add("codex", 1, "\x1b[31mconfig.toml:\n  bad\tvalue\n");
  world.bin.add("openclaw", 3, "");
  Outcome run = mcpSetup({"--runtimes", "codex,openclaw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // The escape byte is shown as the literal text "\x1b", and the newline and tab become single
  // spaces. Status 1 is reported as a possible existing entry, while status 3 gets the generic
  // message with an empty detail.
  EXPECT_EQ(run.err,
            "[warn] Codex MCP server 'corvantis' may already exist; leaving existing config in "
            "place: \\x1b[31mconfig.toml: bad value\n"
            "[warn] could not configure OpenClaw MCP automatically: \n");
}

// The codex tool is not on PATH and is skipped without any message, so only the claude tool is
// configured.
TEST(MCPSetup, SkipsMissingToolsAndUsesBareCommandForNpm) {
  World world;
  world.bin.add("claude");
  world.bin.add("tidewire");
  world.system.setEnv("TIDEWIRE_DISTRIBUTION", "npm");
  Outcome run = mcpSetup({"--runtimes", "codex,claude"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "[info] configured Claude Code MCP server: corvantis\n");
  // With the npm distribution the entry names the bare "tidewire" command, which is on PATH here.
  EXPECT_EQ(world.bin.args("claude").back(),
            R"({"args":["mcp-bridge"],"command":"tidewire","type":"stdio"})");
  // An unknown flag is a usage error, status 2.
  EXPECT_EQ(mcpSetup({"--bogus"}).status, 2);
}

// The bridge command is checked before any runtime is touched. With the bare name missing from
// PATH, setup exits 1, never runs the claude tool and creates no Hermes file.
TEST(MCPSetup, ACommandThatDoesNotExistIsNeverRegistered) {
  World world;
  world.bin.add("claude");
  world.system.setEnv("TIDEWIRE_DISTRIBUTION", "npm");  // bare "tidewire", not on PATH
  world.system.setEnv("HERMES_CONFIG", world.system.home() + "/hermes.yaml");
  Outcome run = mcpSetup({"--runtimes", "claude,hermes"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "[error] not registering the corvantis MCP server: its command tidewire does not "
            "exist\n");
  EXPECT_FALSE(world.bin.called("claude"));
  EXPECT_FALSE(std::filesystem::exists(world.system.home() + "/hermes.yaml"));
  // Selecting no runtime needs no command.
  EXPECT_EQ(mcpSetup({"--runtimes", "none"}).status, 0);
}

// The config's parent path is a regular file, so the config cannot be written. Standalone setup
// fails with status 1 and an error line. Install only warns and returns 0, unless --strict-mcp
// turns the same failure into status 1 and an error.
TEST(MCPSetup, HermesFileErrorsFailSetupButOnlyWarnInInstall) {
  World world;
  testing::TempDir dir;
  world.system.setEnv("HERMES_CONFIG", dir.write("file", "") + "/config.yaml");
  Outcome run = mcpSetup({"--runtimes", "hermes"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("[error] ", 0), 0u) << run.err;

  testing::TempDir bundle;
  bundle.write("skills/one/SKILL.md", "x");
  for (bool strict : {false, true}) {
    std::ostringstream out, err;
    std::vector<std::string> args{"--source", bundle.path(), "--runtimes", "hermes"};
    if (strict) args.push_back("--strict-mcp");
    EXPECT_EQ(cmdInstall(args, out, err), strict ? 1 : 0);
    EXPECT_EQ(err.str().rfind(strict ? "[error] " : "[warn] ", 0), 0u) << err.str();
  }
}

// hermesHasCorvantis parses the text as YAML and looks for corvantis as a key of the top-level
// mcp_servers mapping. Comments, CRLF line ends, any indentation width and flow style all count.
// The same key under another top-level key does not count. An indented mcp_servers line is only a
// sibling of corvantis, so it does not count either.
TEST(Hermes, ExistingEntryIsReadAsYAML) {
  struct Case {
    const char* text;
    bool has;
  };
  const Case cases[] = {
      {"mcp_servers:\n  corvantis:\n    command: x\n", true},
      {"mcp_servers:\n# note\n  corvantis:\n", true},
      {"mcp_servers:\r\n  corvantis:\r\n", true},
      {"mcp_servers:\n    github:\n      command: gh\n    corvantis:\n      command: x\n", true},
      {"mcp_servers:\n   corvantis:\n", true},
      {"mcp_servers: {corvantis: {command: x}}\n", true},
      {"mcp_servers:\n  other:\n    command: y\nmodel:\n  corvantis:\n", false},
      {"  mcp_servers:\n  corvantis:\n", false},
      {"mcp_servers:\n\n  other: {}\n  corvantis:", true},
      {"corvantis:\n", false},
      {"# only a comment\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto has = hermesHasCorvantis(c.text);
    // Every case must parse; an empty or comment-only text is readable and simply has no entry.
    ASSERT_TRUE(has) << c.text << has.error().message;
    EXPECT_EQ(*has, c.has) << c.text;
  }
  const char* unreadable[] = {
      "mcp_servers:\n  a: 1\n  a: 2\n",  // a repeated key
      "mcp_servers: [x]\n",              // not a mapping of servers
      "- a\n- b\n",                      // not a mapping at all
      "a: [\n",                          // not YAML
      "a: 1\n---\nb: 2\n",               // two documents
  };
  // These return an error rather than false: duplicate keys, a non-mapping section or document,
  // broken syntax, and more than one document.
  for (const char* text : unreadable) EXPECT_FALSE(hermesHasCorvantis(text)) << text;
}

// hermesWithCorvantis inserts the entry as the first server and takes its indentation from the
// first existing server, or uses two spaces when there is none. entry(step) builds the expected
// block with step, 2×step and 3×step spaces. For example, github at four spaces gives corvantis at
// 4, command at 8 and the args item at 12.
TEST(Hermes, EntryFollowsTheSectionsIndentation) {
  const commandInvocation invocation{"/opt/tw \"q\"\\bin", {}};
  const std::string command = "\"/opt/tw \\\"q\\\"\\\\bin\"";
  auto entry = [&](int step) {
    auto pad = [step](int n) { return std::string(static_cast<size_t>(step * n), ' '); };
    return pad(1) + "corvantis:\n" + pad(2) + "command: " + command + "\n" + pad(2) + "args:\n" +
           pad(3) + "- \"mcp-bridge\"";
  };
  struct Case {
    std::string text;
    std::string want;
  };
  // Without a section, one is appended after a blank line, and a missing final newline is added
  // first. A bare "mcp_servers:" at the end of the text gets no trailing newline. CRLF input gets
  // CRLF in the inserted lines.
  const Case cases[] = {
      {"", "\nmcp_servers:\n" + entry(2) + "\n"},
      {"model: x", "model: x\n\nmcp_servers:\n" + entry(2) + "\n"},
      {"model: x\n", "model: x\n\nmcp_servers:\n" + entry(2) + "\n"},
      {"a: 1\nmcp_servers:\n  other:\n    command: y\n",
       "a: 1\nmcp_servers:\n" + entry(2) + "\n  other:\n    command: y\n"},
      {"mcp_servers:", "mcp_servers:\n" + entry(2)},
      // Four blanks: the entry is a sibling of github, not its parent.
      {"mcp_servers:\n    github:\n        command: gh\nmodel: x\n",
       "mcp_servers:\n" + entry(4) + "\n    github:\n        command: gh\nmodel: x\n"},
      // Comments before the first server do not set the indentation.
      {"mcp_servers:  # servers\n\n# github next\n   github: {command: gh}\n",
       "mcp_servers:  # servers\n" + entry(3) + "\n\n# github next\n   github: {command: gh}\n"},
      // An empty flow-style (or null) section becomes block form.
      {"mcp_servers: {}\nmodel: x\n", "mcp_servers:\n" + entry(2) + "\nmodel: x\n"},
      {"mcp_servers: { }  # none yet\n", "mcp_servers:\n" + entry(2) + "\n"},
      {"mcp_servers: ~\n", "mcp_servers:\n" + entry(2) + "\n"},
      {"a: 1\r\nmcp_servers:  \r\n  other: {}\r\n",
       "a: 1\r\nmcp_servers:  \r\n  corvantis:\r\n    command: " + command +
           "\r\n    args:\r\n      - \"mcp-bridge\"\r\n  other: {}\r\n"},
  };
  for (const Case& c : cases) {
    auto edited = hermesWithCorvantis(c.text, invocation);
    ASSERT_TRUE(edited) << c.text << "\n" << edited.error().message;
    EXPECT_EQ(*edited, c.want) << c.text;
  }
}

// Flow mappings that already hold servers, tagged sections, a repeated section and a list section
// return an error instead of an edit.
TEST(Hermes, ShapesTheEditCannotHandleAreRefused) {
  const commandInvocation invocation{"/opt/tw", {}};
  const char* refused[] = {
      "mcp_servers: {github: {command: gh}}\n",         // a flow mapping holding servers
      "mcp_servers: !!map {}\n",                        // a tagged section
      "mcp_servers:\n  github: {}\nmcp_servers: {}\n",  // the section twice
      "mcp_servers:\n- github\n",                       // a list, not servers
  };
  for (const char* text : refused) EXPECT_FALSE(hermesWithCorvantis(text, invocation)) << text;

  // A section under another key is not the top-level one: a new one is added.
  const std::string nested = "root:\n  mcp_servers:\n    github: {}\n";
  auto edited = hermesWithCorvantis(nested, invocation);
  ASSERT_TRUE(edited) << edited.error().message;
  // Only a top-level mcp_servers counts, so a fresh top-level section is appended after the nested
  // one.
  EXPECT_TRUE(edited->starts_with(nested + "\nmcp_servers:\n  corvantis:\n")) << *edited;
}

// On a shape the edit refuses, configureHermesMCP returns an error that names the path and says
// the file was left unchanged. The file keeps its exact text and nothing is printed.
TEST(Hermes, ConfigureLeavesAnUnhandledFileUnchangedAndNamesIt) {
  World world;
  const std::string path = world.system.home() + "/config.yaml";
  const std::string text = "mcp_servers: {github: {command: gh}}  # flow\n";
  std::ofstream(path) << text;
  world.system.setEnv("HERMES_CONFIG", path);
  std::ostringstream out;
  auto configured = configureHermesMCP(out, tidewireCLIInvocation());
  ASSERT_FALSE(configured);
  EXPECT_EQ(
      configured.error().message.rfind("cannot add the corvantis MCP server to " + path + ": ", 0),
      0u)
      << configured.error().message;
  EXPECT_NE(configured.error().message.find("the file was left unchanged"), std::string::npos);
  EXPECT_EQ(testing::slurp(path), text);
  EXPECT_EQ(out.str(), "");
}

// The config is a symlink to a file with mode 0600. The edit must write the target, keep the link
// a link, keep the mode, and leave no temporary file beside the target.
TEST(Hermes, ConfigureEditsThroughALinkAndKeepsTheFilesMode) {
  World world;
  testing::TempDir dotfiles;
  const std::string target = dotfiles.write("hermes/config.yaml", "mcp_servers:\n    github: {}\n");
  ::chmod(target.c_str(), 0600);
  const std::string link = world.system.home() + "/.hermes/config.yaml";
  std::filesystem::create_directories(world.system.home() + "/.hermes");
  std::filesystem::create_symlink(target, link);

  std::ostringstream out;
  ASSERT_TRUE(configureHermesMCP(out, tidewireCLIInvocation()));
  EXPECT_EQ(out.str(), "[info] configured Hermes MCP server: corvantis\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  const std::string edited = testing::slurp(target);
  // The target's four-space indentation is followed, so command sits at eight spaces.
  EXPECT_TRUE(edited.starts_with("mcp_servers:\n    corvantis:\n        command: \"" +
                                 world.bridge() + "\"\n"))
      << edited;
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Exactly one directory entry means any temporary file used for the write has been renamed or
  // removed.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(dotfiles.path() + "/hermes")) {
    ++files;
  }
  EXPECT_EQ(files, 1u) << "a temporary file was left beside the target";
}

// A positional argument does not change the report. npx_available follows whether npx is on PATH:
// false at first, true once it is added.
TEST(MCPStatus, ReportsBridgeCommandAndNpx) {
  World world;
  std::ostringstream out, err;
  ASSERT_EQ(cmdMCPStatus({"x"}, out, err), 0);
  EXPECT_EQ(
      testing::compact(testing::json(out.str())),
      R"({"bridge_command":[")" + world.bridge() + R"(","mcp-bridge"],"npx_available":false})");
  world.bin.add("npx");
  std::ostringstream again;
  cmdMCPStatus({}, again, err);
  EXPECT_TRUE(testing::json(again.str()).get("npx_available").boolean());
}

// Only the first exact CORVANTIS_API_KEY= entry is replaced and a later duplicate stays. A longer
// name that merely starts with the key's name does not match, so the key is appended at the end.
TEST(MCPBridge, EnvironmentAndArgumentsCarryKeyOnlyInEnvironment) {
  EXPECT_EQ(bridgeEnvironment({"A=1", "CORVANTIS_API_KEY=old", "CORVANTIS_API_KEY=older"}, "k"),
            (Lines{"A=1", "CORVANTIS_API_KEY=k", "CORVANTIS_API_KEY=older"}));
  EXPECT_EQ(bridgeEnvironment({"CORVANTIS_API_KEY_X=1"}, "k"),
            (Lines{"CORVANTIS_API_KEY_X=1", "CORVANTIS_API_KEY=k"}));

  testing::ScopedSystem system;
  system.setEnv("CORVANTIS_WEB_BASE", "http://127.0.0.1:8080//");
  // Repeated trailing slashes on the base are trimmed before "/api/mcp" is added. The header names
  // the variable rather than its value, so the key is carried only in the environment.
  EXPECT_EQ(bridgeProxyArguments("/bin/npx"),
            (Lines{"/bin/npx", "-y", "mcp-remote", "http://127.0.0.1:8080/api/mcp", "--header",
                   "Authorization: Bearer ${CORVANTIS_API_KEY}"}));
}

// The checks run in order: the missing key is reported first, naming the login command with the
// bridge path; then missing npx. Neither writes to standard output.
TEST(MCPBridge, MissingKeyOrNpxStopsBeforeTheProxy) {
  World world;
  std::ostringstream out, err;
  EXPECT_EQ(cmdMCPBridge({}, out, err), 1);
  EXPECT_EQ(err.str(), "Corvantis API key not found. Run: " + world.bridge() + " login\n");

  world.system.setEnv("CORVANTIS_API_KEY", "crvs_abcdefgh");
  std::ostringstream err2;
  EXPECT_EQ(cmdMCPBridge({}, out, err2), 1);
  EXPECT_EQ(err2.str(),
            "npx is required for the Corvantis MCP stdio bridge. Install Node.js, then retry.\n");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tidewire
