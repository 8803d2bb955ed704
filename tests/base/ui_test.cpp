#include "base/term/ui.hpp"
#include "base/term/terminal.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "support/test_support.hpp"

namespace tidewire {
namespace {

enum class Stream { Out, Err, Buffer };

TEST(UiColor, DecisionPerStream) {
  struct Case {
    const char* color;  // TIDEWIRE_COLOR, nullptr = unset
    const char* noColor;
    const char* term;
    bool terminal;
    Stream stream;
    bool want;
  };
  const Case cases[] = {
      // automatic detection
      {nullptr, nullptr, nullptr, true, Stream::Out, true},
      {nullptr, nullptr, nullptr, true, Stream::Err, true},
      {nullptr, nullptr, nullptr, false, Stream::Out, false},
      {nullptr, nullptr, nullptr, true, Stream::Buffer, false},
      {"", nullptr, "xterm", true, Stream::Out, true},
      {"auto", nullptr, nullptr, true, Stream::Out, true},
      {nullptr, nullptr, "dumb", true, Stream::Out, false},
      {nullptr, nullptr, " DUMB ", true, Stream::Err, false},
      {nullptr, "", nullptr, true, Stream::Out, true},  // empty NO_COLOR does not count
      {nullptr, "1", nullptr, true, Stream::Out, false},
      // forced on
      {"1", nullptr, nullptr, false, Stream::Out, true},
      {" ON ", nullptr, nullptr, false, Stream::Buffer, true},
      {"yes", nullptr, "dumb", false, Stream::Out, true},
      {"True", nullptr, nullptr, false, Stream::Err, true},
      {"yes", "1", nullptr, true, Stream::Out, false},
      {"always", "1", nullptr, false, Stream::Buffer, true},
      {"ALWAYS", "1", "dumb", false, Stream::Out, true},
      // forced off
      {"never", nullptr, nullptr, true, Stream::Out, false},
      {"0", nullptr, nullptr, true, Stream::Out, false},
      {"off", nullptr, nullptr, true, Stream::Err, false},
      {"no", nullptr, nullptr, true, Stream::Out, false},
      {"false", nullptr, nullptr, true, Stream::Out, false},
  };
  for (const Case& c : cases) {
    testing::ScopedSystem system;
    if (c.color) system.setEnv("TIDEWIRE_COLOR", c.color);
    if (c.noColor) system.setEnv("NO_COLOR", c.noColor);
    if (c.term) system.setEnv("TERM", c.term);
    system.setTerminal(c.terminal);
    std::ostringstream buffer;
    std::ostream& stream = c.stream == Stream::Out   ? std::cout
                           : c.stream == Stream::Err ? std::cerr
                                                     : buffer;
    EXPECT_EQ(uiColorEnabled(stream), c.want)
        << "TIDEWIRE_COLOR=" << (c.color ? c.color : "<unset>")
        << " NO_COLOR=" << (c.noColor ? c.noColor : "<unset>")
        << " TERM=" << (c.term ? c.term : "<unset>") << " terminal=" << c.terminal
        << " stream=" << static_cast<int>(c.stream);
  }
}

TEST(UiColor, TerminalIsAskedForTheStreamsOwnDescriptor) {
  testing::ScopedSystem system;
  systemHooks().terminal = [](int fd) { return fd == 2; };
  EXPECT_FALSE(uiColorEnabled(std::cout));
  EXPECT_TRUE(uiColorEnabled(std::cerr));
}

TEST(TerminalSafe, OutsideTextCannotDriveTheTerminal) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain caf\xc3\xa9 \xe2\x80\x94 ok", "plain caf\xc3\xa9 \xe2\x80\x94 ok"},
      {"title\x1b]0;pwned\x07\x1b[2J", "title\\x1b]0;pwned\\x07\\x1b[2J"},
      {"line\n[success] fake\r", "line\\x0a[success] fake\\x0d"},
      {"tab\there\x7f", "tab here\\x7f"},
      {"c1 \xc2\x9b" "2J and nbsp \xc2\xa0", "c1 \\xc2\\x9b2J and nbsp \xc2\xa0"},
      {"bad \xff\xc3", "bad \\xff\\xc3"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminalSafe(c.in), c.want) << c.in;
}

TEST(UiPrimitives, OutsideTextInALineCannotDriveTheTerminal) {
  testing::ScopedSystem system;
  const std::string hostile = "t\x1b]0;pwned\x07\x1b[2J\r[success] fake";
  const std::string shown = "t\\x1b]0;pwned\\x07\\x1b[2J\\x0d[success] fake";
  std::ostringstream out;
  uiKV(out, "key\x1b[31m", "v\n[success] " + hostile);
  uiNote(out, "note {}", hostile + "\n");
  uiWarn(out, "source failed: {}", hostile);
  // A tagged message keeps its own line breaks (lists of problems); outside
  // text that may hold one goes through terminalSafe first.
  uiError(out, "first problem\nsecond {}", terminalSafe("id\n[success] fake"));
  std::string want = "  key\\x1b[31m            v\\x0a[success] " + shown + "\n";
  want += "- note " + shown + "\\x0a\n";
  want += "[warn] source failed: " + shown + "\n";
  want += "[error] first problem\nsecond id\\x0a[success] fake\n";
  EXPECT_EQ(out.str(), want);
  EXPECT_EQ(terminalSafeLines("a\nb\r\x1b[2J\tc"), "a\nb\\x0d\\x1b[2J c");

  // With colour on, the program's own sequences are the only ones written.
  system.setEnv("TIDEWIRE_COLOR", "always");
  std::ostringstream coloured;
  uiSuccess(coloured, "{}", hostile);
  EXPECT_EQ(coloured.str(), "\x1b[32m[success]\x1b[0m " + shown + "\n");
}

TEST(UiPrimitives, TheProgressLineShowsOutsideTextEscaped) {
  testing::ScopedSystem system;
  system.setEnv("TERM", "xterm");
  system.setEnv("NO_COLOR", "1");
  system.setTerminal(true);
  std::ostringstream screen;
  std::streambuf* saved = std::cerr.rdbuf(screen.rdbuf());
  {
    ProgressLine line(std::cerr);
    line.show("waiting on http://feed.example/\x1b]0;owned\x07\r[success] 1s");
  }
  std::cerr.rdbuf(saved);
  EXPECT_EQ(screen.str(),
            "\r\x1b[Kwaiting on http://feed.example/\\x1b]0;owned\\x07\\x0d[success] 1s"
            "\r\x1b[K");
}

TEST(UiPrimitives, PlainRows) {
  testing::ScopedSystem system;
  std::ostringstream out;
  uiCommand(out, "doctor", "run a system health check", "[--json]");
  uiCommand(out, "help", "show this screen");
  uiCommand(out, "a-command-name-of-thirty-chars", "grows");
  uiKV(out, "café", "value");
  uiKV(out, "a-key-of-exactly-22-ch", "v");
  uiKV(out, "a-key-longer-than-twenty-two", "v");
  uiSection(out, "api setup");
  uiSectionExact(out, "api setup");
  uiNote(out, "start with: {}", "tidewire setup");
  uiTagged(out, "", "[plain]", "{} items", 3);
  uiError(out, "bad {}", "thing");
  uiWarn(out, "careful");
  uiInfo(out, "working");
  uiSuccess(out, "done");
  EXPECT_EQ(out.str(),
            "  doctor                       run a system health check  [--json]\n"
            "  help                         show this screen\n"
            "  a-command-name-of-thirty-chars grows\n"
            "  café                   value\n"
            "  a-key-of-exactly-22-ch v\n"
            "  a-key-longer-than-twenty-two v\n"
            "API SETUP\n"
            "api setup\n"
            "- start with: tidewire setup\n"
            "[plain] 3 items\n"
            "[error] bad thing\n"
            "[warn] careful\n"
            "[info] working\n"
            "[success] done\n");
}

TEST(UiPrimitives, ColouredForms) {
  testing::ScopedSystem system;
  system.setEnv("TIDEWIRE_COLOR", "always");
  std::ostringstream out;
  uiCommand(out, "doctor", "check", "[--json]");
  uiKV(out, "key", "value");
  uiSection(out, "learn");
  uiNote(out, "note");
  uiTagged(out, "", "[plain]", "bare");
  uiError(out, "e");
  uiWarn(out, "w");
  uiInfo(out, "i");
  uiSuccess(out, "s");
  EXPECT_EQ(out.str(),
            "  \x1b[36mdoctor                      \x1b[0m check  \x1b[2m[--json]\x1b[0m\n"
            "  \x1b[2mkey                   \x1b[0m value\n"
            "\x1b[38;5;209m\x1b[1mLEARN\x1b[0m\n"
            "\x1b[2m-\x1b[0m \x1b[2mnote\x1b[0m\n"
            "[plain] bare\n"
            "\x1b[31m[error]\x1b[0m e\n"
            "\x1b[33m[warn]\x1b[0m w\n"
            "\x1b[34m[info]\x1b[0m i\n"
            "\x1b[32m[success]\x1b[0m s\n");
}

TEST(UiPrimitives, ProductBlock) {
  testing::ScopedSystem system;
  std::ostringstream plain;
  uiProduct(plain, "doctor", "a note");
  const std::string text = plain.str();
  // An empty line, six banner lines, the tagline, an empty line, the section, the note.
  std::vector<std::string> lines;
  std::istringstream reader(text);
  for (std::string line; std::getline(reader, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 11u) << text;
  EXPECT_EQ(lines[0], "");
  for (size_t i = 1; i <= 6; ++i) {
    // Block letters only: the full block, double-line box drawing and spaces.
    std::string rest = lines[i];
    for (std::string glyph : {"█", "╗", "╔", "═", "║", "╚", "╝", " "}) {
      for (auto at = rest.find(glyph); at != std::string::npos; at = rest.find(glyph)) {
        rest.erase(at, glyph.size());
      }
    }
    EXPECT_EQ(rest, "") << lines[i];
  }
  EXPECT_NE(lines[1].find("█"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[7], "the operating system for agentic PR");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "DOCTOR");
  EXPECT_EQ(lines[10], "- a note");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);

  std::ostringstream bare;
  uiProduct(bare, "", "");
  EXPECT_EQ(bare.str(), text.substr(0, text.find("\n\nDOCTOR") + 1));

  system.setEnv("TIDEWIRE_COLOR", "on");
  std::ostringstream coloured;
  uiBanner(coloured);
  EXPECT_EQ(coloured.str().substr(0, 1 + color::kAccent.size()),
            "\n" + std::string(color::kAccent));
  EXPECT_TRUE(coloured.str().ends_with(std::string(color::kReset) + "\n"));
}

}  // namespace
}  // namespace tidewire
