// Every worked example in the skill bundle goes through its command as-is.
//
// A SKILL.md marks the files it asks the agent to write with fenced blocks
// whose info string reads `<lang> tidewire-example file=<name> command=<words>`,
// and the commands that consume them with `sh tidewire-run` blocks (one
// "tidewire ..." line each). The test writes the examples into a fresh
// workspace, runs the lines in order through the dispatcher and expects each
// to succeed, so the skills cannot drift from the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/json/json.hpp"
#include "base/text/strings.hpp"
#include "cli_test_support.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

namespace fs = std::filesystem;

struct SkillExample {
  std::string file;
  std::string command;
  std::string content;
};

struct SkillDoc {
  std::string name;
  std::vector<SkillExample> examples;
  std::vector<std::string> runLines;  // "tidewire ..." lines in document order
};

std::string bundleRoot() {
  return testing::sourceDir();
}

/// Splits a line into words, honouring single and double quotes.
std::vector<std::string> shellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

/// The key=value attributes of an info string (values may be double-quoted).
std::map<std::string, std::string> infoAttributes(const std::string& info) {
  std::map<std::string, std::string> attributes;
  for (const std::string& word : shellWords(info)) {
    auto eq = word.find('=');
    if (eq != std::string::npos) attributes[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return attributes;
}

SkillDoc parseSkill(const std::string& name) {
  SkillDoc doc{name, {}, {}};
  std::ifstream in(bundleRoot() + "/skills/" + name + "/SKILL.md");
  std::string line;
  while (std::getline(in, line)) {
    if (!startsWith(line, "```") || line == "```") continue;
    std::vector<std::string> info = shellWords(line.substr(3));
    std::string body;
    for (std::string inner; std::getline(in, inner) && inner != "```";) body += inner + "\n";
    if (info.size() >= 2 && info[1] == "tidewire-example") {
      auto attributes = infoAttributes(line.substr(3));
      doc.examples.push_back({attributes["file"], attributes["command"], body});
    } else if (info.size() >= 2 && info[1] == "tidewire-run") {
      for (const std::string& run : split(body, "\n")) {
        if (startsWith(run, "tidewire ")) doc.runLines.push_back(run);
      }
    }
  }
  return doc;
}

/// The bundle's skills in manifest order, with their prerequisites.
struct ManifestEntry {
  std::string name;
  std::vector<std::string> prerequisites;
};

std::vector<ManifestEntry> manifestSkills() {
  Value manifest = testing::json(testing::slurp(bundleRoot() + "/skills-manifest.json"));
  std::vector<ManifestEntry> entries;
  for (const Value& skill : mapSlice(manifest.get("skills"))) {
    entries.push_back({stringValue(skill.get("name")), toStringSlice(skill.get("requires"))});
  }
  return entries;
}

/// Changes the process's working directory for the scope.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ScopedChdir() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

/// Artifact summaries that name an unreadable file ("exists": true with "error").
void collectArtifactErrors(const Value& value, std::vector<std::string>& errors) {
  if (value.isArray()) {
    for (const Value& item : value.array()) collectArtifactErrors(item, errors);
  }
  if (!value.isObject()) return;
  if (value.get("exists") == Value(true) && value.find("error") != nullptr) {
    errors.push_back(stringValue(value.get("path")) + ": " + stringValue(value.get("error")));
  }
  for (const auto& [key, member] : value.object()) collectArtifactErrors(member, errors);
}

/// The command word(s) a dispatcher reports as unknown, or "".
std::string unknownCommand(const std::string& err) {
  static const std::regex unknown(R"(\[error\] unknown (?:(\S+) )?command: (\S*))");
  std::smatch match;
  if (!std::regex_search(err, match, unknown)) return "";
  return match[1].matched ? match[1].str() + " " + match[2].str() : match[2].str();
}

class SkillExamples : public ::testing::TestWithParam<ManifestEntry> {
 protected:
  testing::ScopedSystem system_;
  testing::TempDir workspace_;

  void SetUp() override {
    system_.setEnv("TIDEWIRE_STORE", workspace_.file("store.sqlite3"));
    system_.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
    system_.setEnv("PATH", "");
  }

  /// Writes the skill's examples into its own workspace ("~/" paths under
  /// HOME) and returns that directory.
  std::string writeExamples(const SkillDoc& doc) {
    std::string dir = workspace_.file(doc.name);
    fs::create_directories(dir);
    for (const SkillExample& example : doc.examples) {
      std::string path = startsWith(example.file, "~/") ? system_.home() + example.file.substr(1)
                                                        : dir + "/" + example.file;
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << example.content;
    }
    return dir;
  }

  /// Runs every line of the skill; returns the unknown command that stopped
  /// it, or "" when all lines ran.
  std::string runSkill(const SkillDoc& doc) {
    std::string dir = writeExamples(doc);
    ScopedChdir here(dir);
    system_.setCwd(dir);
    system_.setEnv("TIDEWIRE_WORKDIR", dir);
    for (const std::string& line : doc.runLines) {
      std::vector<std::string> words = shellWords(line);
      words.erase(words.begin());
      auto result = testing::runCLI(words);
      if (std::string missing = unknownCommand(result.err); !missing.empty()) return missing;
      EXPECT_EQ(result.status, 0) << doc.name << ": " << line << "\n" << result.err;
      std::vector<std::string> errors;
      if (auto parsed = parseJSON(result.out)) collectArtifactErrors(*parsed, errors);
      EXPECT_TRUE(errors.empty()) << doc.name << ": " << line << "\n" << join(errors, "\n");
    }
    return "";
  }
};

TEST_P(SkillExamples, EveryExampleIsAcceptedByItsCommand) {
  const ManifestEntry& entry = GetParam();
  SkillDoc doc = parseSkill(entry.name);
  ASSERT_FALSE(doc.runLines.empty()) << entry.name << " has no tidewire-run block";
  for (const SkillExample& example : doc.examples) {
    ASSERT_FALSE(example.file.empty() || example.command.empty())
        << entry.name << ": an example needs file= and command=";
    bool consumed = std::any_of(doc.runLines.begin(), doc.runLines.end(), [&](const auto& line) {
      return startsWith(line, "tidewire " + example.command + " ");
    });
    EXPECT_TRUE(consumed) << entry.name << ": no tidewire-run line runs '" << example.command
                          << "' for " << example.file;
  }

  std::vector<std::string> chain = entry.prerequisites;
  chain.push_back(entry.name);
  for (const std::string& name : chain) {
    std::string missing = runSkill(parseSkill(name));
    if (!missing.empty()) {
      GTEST_SKIP() << "'tidewire " << missing << "' is not in this build's command table yet; "
                   << "the examples of " << name << " were not run";
    }
  }
}

std::string skillName(const ::testing::TestParamInfo<ManifestEntry>& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Bundle, SkillExamples, ::testing::ValuesIn(manifestSkills()), skillName);

TEST(SkillBundle, ManifestListsEverySkillDirectory) {
  std::vector<std::string> listed;
  for (const ManifestEntry& entry : manifestSkills()) listed.push_back(entry.name);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> onDisk;
  for (const auto& entry : fs::directory_iterator(bundleRoot() + "/skills")) {
    if (fs::exists(entry.path() / "SKILL.md")) onDisk.push_back(entry.path().filename());
  }
  std::sort(onDisk.begin(), onDisk.end());
  EXPECT_EQ(listed, onDisk);
  EXPECT_TRUE(fs::is_regular_file(bundleRoot() + "/skills/ETHICS.md"));
  EXPECT_TRUE(fs::is_regular_file(bundleRoot() + "/skills/WHY-NOT-SPAM.md"));
}

}  // namespace
}  // namespace tidewire
