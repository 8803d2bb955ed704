/*
 * Builds the tidewire(1) manual page as one roff string and prints it for the manpage command.
 * manualPage appends a fixed sequence of sections to a single string: the static description, one
 * section per command family filled from commandCatalog, then the environment, files, exit-status
 * and examples tables. The helpers all append to the end of that string, and paragraph inspects
 * the last line already written, so the output depends on call order. Free text passes through
 * roffText, which wraps and escapes it. Command words and flag names go through roffToken, and
 * example command lines are copied as written.
 */
#include "cli/manual.hpp"

#include <span>

#include <fmt/format.h>

#include "base/core/system.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "cli/command_catalog.hpp"

namespace tidewire {
namespace {

// A term and its text. The environment, files and exit-status tables render each Entry as a tagged
// paragraph; the examples table uses term as a caption and text as preformatted command lines.
struct Entry {
  std::string_view term;
  std::string_view text;
};

// Each string becomes its own paragraph. The first follows the DESCRIPTION heading directly, so
// only the later two get a .PP.
constexpr std::string_view kDescription[] = {
    "tidewire finds news stories a brand can join while they are still fresh, so that its "
    "spokespeople can comment on them. AI agent runtimes (Codex, Claude Code, OpenClaw, Hermes) "
    "drive it through skills that tidewire installs into them.",
    "The program does the deterministic half of the work: it collects evidence from news search, "
    "RSS and Atom feeds, X, Reddit and Hacker News, filters, clusters, scores and selects story "
    "signals, applies the agent's judgements and summarises each run. The agent's model does the "
    "judgement. Machine-readable output is JSON on standard output; messages go to standard "
    "error as one line each, tagged [error], [warn], [info] or [success].",
    "Each command has its own flags. A flag takes one or two dashes; a value follows as the next "
    "argument or after \"=\"; a boolean flag alone means true and takes a value only after \"=\". "
    "Commands stop reading flags at the first other argument, except detector run, run-summary, "
    "report and the monitor and coverage commands that take a slug, which accept flags anywhere. "
    "The help topics are auth, coverage, detector, doctor and setup (tidewire help TOPIC); every "
    "other command is described here.",
};

// Printed in this order under ENVIRONMENT, with terms in bold. Both columns are wrapped and
// escaped by roffText, so they are written as plain text, not roff.
constexpr Entry kEnvironment[] = {
    {"HOME", "The user home; the tidewire home and \"~/\" in paths are found from it."},
    {"TIDEWIRE_HOME", "The tidewire home (default ~/.tidewire): credentials, monitors, trackers."},
    {"TIDEWIRE_ROOT",
     "The install root holding the skill bundle; otherwise the tidewire home's tidewire "
     "directory, a source checkout above the working directory, or the share/tidewire directory "
     "beside the program's own bin directory."},
    {"TIDEWIRE_WORKDIR", "Relative paths given to any command are resolved under it."},
    {"TIDEWIRE_IGNORE_DOTENV", "\"1\" stops every .env file from being read."},
    {"CORVANTIS_API_KEY", "The Corvantis news-search key (also read from credentials.json and .env)."},
    {"X_BEARER_TOKEN, TWITTER_BEARER_TOKEN, X_API_BEARER_TOKEN, TWITTER_API_BEARER_TOKEN",
     "The X bearer token, first set one wins (also read from .env files)."},
    {"CORVANTIS_API_BASE, CORVANTIS_NEWS_PATH", "The news-search API address and endpoint path."},
    {"CORVANTIS_WEB_BASE", "The Corvantis web site (key page, remote MCP endpoint)."},
    {"TIDEWIRE_X_API_BASE", "The X API address."},
    {"TIDEWIRE_REDDIT_BASE, TIDEWIRE_HN_API_BASE", "The Reddit and Hacker News search addresses."},
    {"TIDEWIRE_X_MIN_ENGAGEMENT, TIDEWIRE_X_MIN_VIEWS, TIDEWIRE_X_MIN_AUTHOR_FOLLOWERS",
     "The reach an X post needs to be kept (3, 1000 and 2000)."},
    {"TIDEWIRE_X_TREND_MIN_24H, TIDEWIRE_X_TREND_MIN_6H, TIDEWIRE_X_TREND_MIN_VELOCITY",
     "When a query counts as trending on X (25, 8 and 2.0)."},
    {"TIDEWIRE_STORE", "The store: a SQLite file (default ~/.local/share/tidewire/monitor.db), or "
                       "a postgresql:// URI naming a shared server."},
    {"TIDEWIRE_MAJOR_FEEDS", "Comma-separated feeds that replace the built-in major-news feeds."},
    {"TIDEWIRE_MAX_BODY_BYTES", "The largest response body or input file read, in bytes."},
    {"TIDEWIRE_LIBCURL", "Another libcurl library file to load for live sources."},
    {"HTTP_PROXY, HTTPS_PROXY, NO_PROXY",
     "Proxies for outside requests (also in lower case); loopback addresses never use one."},
    {"TIDEWIRE_COLOR",
     "\"always\", \"1\", \"yes\", \"true\" or \"on\" force colour; \"0\", \"no\", \"false\", "
     "\"off\" or \"never\" turn it off."},
    {"NO_COLOR", "Turns colour off unless TIDEWIRE_COLOR is \"always\"."},
    {"TERM", "\"dumb\" turns colour, progress lines and typing hints off."},
    {"COLUMNS", "Not read: report fits its table to the terminal itself."},
    {"TIDEWIRE_RUNTIMES", "The default runtime selection of install and mcp setup."},
    {"TIDEWIRE_FORCE, TIDEWIRE_INSTALL_MCP",
     "\"1\" makes install overwrite by default; \"0\" makes it skip the MCP registration."},
    {"TIDEWIRE_INSTALL_DIR", "Where install looks for the bundle when no install root is found."},
    {"TIDEWIRE_INSTALL_SKILLS, TIDEWIRE_REPO, TIDEWIRE_REF",
     "Settings handed to the hosted installer by an update."},
    {"TIDEWIRE_CODEX_SKILLS_DIR, TIDEWIRE_CLAUDE_SKILLS_DIR, TIDEWIRE_OPENCLAW_SKILLS_DIR, "
     "TIDEWIRE_HERMES_SKILLS_DIR",
     "Where each runtime's skills are installed."},
    {"HERMES_CONFIG", "The Hermes configuration file that receives the MCP entry."},
    {"TIDEWIRE_CODEX_INSTALL_COMMAND, TIDEWIRE_CLAUDE_INSTALL_COMMAND, "
     "TIDEWIRE_HERMES_INSTALL_COMMAND, TIDEWIRE_OPENCLAW_INSTALL_COMMAND",
     "The shell command setup runs to install a missing runtime."},
    {"TIDEWIRE_EDITOR, VISUAL, EDITOR", "The editor of monitor brief --edit (default vi)."},
    {"TIDEWIRE_DISTRIBUTION", "\"npm\" marks an installation made with npm."},
    {"TIDEWIRE_AUTO_UPDATE, TIDEWIRE_NO_AUTO_UPDATE",
     "\"off\" (or \"0\", \"no\", \"false\"), or TIDEWIRE_NO_AUTO_UPDATE=1, stop a managed "
     "installation from updating itself before a command."},
    {"TIDEWIRE_AUTO_UPDATE_RUNNING", "Set to \"1\" while the updated program re-runs a command."},
    {"TIDEWIRE_RELEASE_BASE, TIDEWIRE_INSTALL_URL, TIDEWIRE_RELEASE_PUBKEY",
     "The release host, the hosted installer and the minisign key releases must be signed with."},
    {"TIDEWIRE_AUTH_DEBUG", "When set, auth headers and mcp-bridge say where the key came from."},
    {"PATH", "Agent runtimes, npx, bash and the editor are found on it."},
    {"TMPDIR", "Where an update downloads the installer."},
};

// Rendered like kEnvironment under FILES, with bold terms and text wrapped at kLineBytes.
constexpr Entry kFiles[] = {
    {"~/.tidewire/", "The tidewire home (TIDEWIRE_HOME)."},
    {"~/.tidewire/credentials.json", "The saved Corvantis key (mode 600)."},
    {"~/.tidewire/.env", "Saved settings such as X_BEARER_TOKEN (mode 600); .env files in the "
                         "working directory and its parents are read too."},
    {"~/.tidewire/install.json", "What the last installation chose (runtimes, skills, MCP)."},
    {"~/.tidewire/monitors/SLUG/", "A monitor: profile.json, brief.md, schedule.json, schedule.md "
                                   "and runs/ with one directory per run."},
    {"~/.tidewire/coverage/SLUG/", "A coverage tracker: tracker.json and runs/."},
    {"~/.local/share/tidewire/monitor.db", "The local store: seen URLs, saved runs, coverage "
                                           "decisions and alerts (TIDEWIRE_STORE)."},
    {"/usr/share/tidewire/", "The skill bundle of a package installation (skills/ and "
                             "skills-manifest.json); ~/.tidewire/tidewire/ for a managed one."},
    {"/usr/share/doc/tidewire/examples/", "A sample profile, a coverage tracker and an agent's "
                                          "worked files for one run."},
};

// The statuses the dispatcher's commands return. cmdManualPage itself returns 2 on a bad flag and
// 0 otherwise.
constexpr Entry kExitStatus[] = {
    {"0", "Success, including every help screen and a run whose single sources failed."},
    {"1", "A failure the command reported on standard error."},
    {"2", "The command line could not be parsed."},
};

// Example command lines, written as they appear on the page (roff escapes
// included, each line short enough for the page).
constexpr Entry kExamples[] = {
    {"Check the installation, then set it up:", "tidewire doctor\ntidewire setup"},
    {"A mock run of the example profile, kept in the store:",
     "tidewire detector run \\-\\-mock \\-\\-save \\e\n"
     "    \\-\\-profile harborlight\\-coffee.json > candidates.json"},
    {"The agent's pipeline over one run directory:",
     "tidewire filter\\-apply \\-\\-candidates candidates.json \\e\n"
     "    \\-\\-decisions coarse_relevance_decisions.json \\e\n"
     "    \\-\\-output relevant_candidates.json\n"
     "tidewire cluster \\-\\-candidates relevant_candidates.json \\e\n"
     "    \\-\\-output clustered_candidates.json\n"
     "tidewire origin\\-apply \\-\\-candidates clustered_candidates.json \\e\n"
     "    \\-\\-origins origin_findings.json \\-\\-output targeted_candidates.json\n"
     "tidewire run\\-summary candidates.json \\-\\-output summary.json"},
    {"Read a run as a person, on the terminal or as a page:",
     "tidewire report .\ntidewire report . \\-\\-html report.html"},
    {"Pipe a run straight into a step:",
     "tidewire detector run \\-\\-mock \\-\\-profile p.json |\n"
     "    tidewire cluster \\-\\-candidates \\-"},
    {"A monitor from the example profile, its test run and its status:",
     "tidewire monitor init \\-\\-profile harborlight\\-coffee.json\n"
     "tidewire monitor test harborlight\\-coffee\n"
     "tidewire monitor status harborlight\\-coffee"},
    {"Completion for the running shell (packages install both scripts):",
     "source <(tidewire completion bash)"},
};

/// Escapes text for man(7) text lines: backslashes, a line filled to at
/// most kLineBytes bytes at spaces (roff joins them again), and a leading "."
/// or "'" that would read as a request.
constexpr size_t kLineBytes = 78;

// Each backslash becomes "\e", roff's printable backslash. A line whose first byte is "." or "'"
// gets the zero-width "\&" in front, e.g. ".env files" becomes "\&.env files". The check runs
// after the backslash pass, so a line that began with a backslash starts with "\e" and gets no
// prefix.
std::string escapeLine(std::string_view line) {
  std::string escaped;
  for (char c : line) escaped += c == '\\' ? std::string("\\e") : std::string(1, c);
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped.insert(0, "\\&");
  return escaped;
}

// Splits at single spaces and drops empty pieces, so runs of spaces collapse. Words are packed
// greedily, and the line is flushed when a space plus the next word would pass kLineBytes bytes:
// with a 75-byte line and a 5-byte word, 75 + 1 + 5 = 81 > 78, so the word starts a new line. A
// word longer than the limit sits alone on its line, and multi-byte UTF-8 characters count once
// per byte. Each line is escaped separately so the leading-dot guard covers every line; empty text
// yields an empty string.
std::string roffText(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& word : split(text, " ")) {
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() > kLineBytes) {
      lines.push_back(escapeLine(line));
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(escapeLine(line));
  return join(lines, "\n");
}

/// A command-line token (command words, flag names): hyphens as minus signs.
std::string roffToken(std::string_view text) {
  std::string escaped;
  for (char c : escapeLine(text)) {
    if (c == '-') {
      escaped += "\\-";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The title is written unescaped; callers pass fixed headings and CommandFamily titles.
void section(std::string& page, std::string_view title) {
  page += fmt::format(".SH {}\n", title);
}

void paragraph(std::string& page, std::string_view text) {
  // A section heading already starts a paragraph.
  size_t lastLine = page.rfind('\n', page.size() - 2);
  // After "...\n.SH DESCRIPTION\n" the last line starts ".SH ", so no .PP is written; after an
  // example's closing ".RE\n" one is.
  bool afterHeading = page.compare(lastLine + 1, 4, ".SH ") == 0;
  page += (afterHeading ? "" : ".PP\n") + roffText(text) + "\n";
}

// Each entry is a .TP tagged paragraph: the line after .TP is the tag and the following lines are
// the indented body. With boldTerms the tag line starts with ".B ".
void entries(std::string& page, std::span<const Entry> list, bool boldTerms) {
  for (const Entry& entry : list) {
    page += ".TP\n";
    page += (boldTerms ? ".B " : "") + roffText(entry.term) + "\n";
    page += roffText(entry.text) + "\n";
  }
}

std::string flagDefault(const FlagDescription& flag) {
  // A path default names this machine's directories; the manual leaves it out.
  FlagValue kind = flagValueKind(flag.name);
  bool pathValue = kind == FlagValue::File || kind == FlagValue::Directory;
  if (flag.defaultText.empty() || pathValue) return "";
  // Defaults of type word "string" are quoted, so a default of quick gives the suffix (default
  // "quick"); any other type word gives the bare value, e.g. (default 5).
  if (flag.typeWord == "string") return fmt::format(" (default \"{}\")", flag.defaultText);
  return fmt::format(" (default {})", flag.defaultText);
}

// Writes nothing for an empty list; otherwise .RS and .RE indent the flags under the command's own
// .TP entry.
void flagEntries(std::string& page, const std::vector<FlagDescription>& flags) {
  if (flags.empty()) return;
  page += ".RS\n";
  for (const FlagDescription& flag : flags) {
    page += ".TP\n";
    // A flag with no type word is printed as a bold --name. One with a type word uses .BI, which
    // alternates bold and italic arguments, and the quoted second argument keeps a space before
    // the italic type word.
    if (flag.typeWord.empty()) {
      page += ".B \\-\\-" + roffToken(flag.name) + "\n";
    } else {
      page += ".BI \\-\\-" + roffToken(flag.name) + " \" " + flag.typeWord + "\"\n";
    }
    // A trailing period is removed before the default is appended and one period is added back. So
    // "Output file." with a default reads "Output file (default ...).", and a usage without a
    // period still ends in one.
    std::string help = flag.usage;
    if (!help.empty() && help.back() == '.') help.pop_back();
    page += roffText(help + flagDefault(flag) + ".") + "\n";
  }
  page += ".RE\n";
}

// The synopsis line is the .TP tag: the command words in bold, "[flags]" only when the catalog
// holds flags for the command, then the operand text in italics, e.g. "tidewire monitor init
// [flags] [SLUG]".
void commandEntry(std::string& page, const CatalogCommand& command) {
  page += ".TP\n";
  std::string synopsis = "\\fBtidewire " + roffToken(command.spec->words) + "\\fR";
  if (!command.flags.empty()) synopsis += " [\\fIflags\\fR]";
  if (!command.spec->operands.empty()) {
    synopsis += " \\fI" + roffToken(command.spec->operands) + "\\fR";
  }
  page += synopsis + "\n";
  std::string summary(command.spec->summary);
  // Upper-cases the first byte, so "print the installed version" becomes "Print the installed
  // version.". Indexing summary[0] relies on a non-empty summary, which every kCommandSpecs entry
  // has.
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  page += roffText(summary + ".") + "\n";
  flagEntries(page, command.flags);
}

// The caption goes through paragraph, so the first example follows the EXAMPLES heading without a
// .PP. Then .RS 4 indents and .nf turns filling off so each command line keeps its own line, and
// .fi and .RE restore both. The text is copied unescaped because kExamples already holds its roff
// escapes.
void examples(std::string& page) {
  for (const Entry& example : kExamples) {
    paragraph(page, example.term);
    page += ".PP\n.RS 4\n.nf\n";
    page += std::string(example.text) + "\n";
    page += ".fi\n.RE\n";
  }
}

}  // namespace

// The .TH line gives the title, section 1, the date as passed, the version as source and the
// manual name. The date is inserted unquoted, so a date containing a space would split into
// several .TH arguments.
std::string manualPage(std::string_view date) {
  std::string page = fmt::format(
      ".\\\" The tidewire manual; generated by `tidewire manpage`.\n"
      ".TH TIDEWIRE 1 {} \"tidewire {}\" \"User Commands\"\n",
      date, TIDEWIRE_VERSION);
  section(page, "NAME");
  page += "tidewire \\- find fresh news stories a brand can join\n";
  section(page, "SYNOPSIS");
  page += ".B tidewire\n.I command\n.RI [ flags ]\n.RI [ arguments ]\n";
  section(page, "DESCRIPTION");
  for (std::string_view text : kDescription) paragraph(page, text);

  // The catalog is built once, before the family loop, because each commandCatalog call runs every
  // flagged handler through its probe. Each family then gets a heading, its intro and its commands
  // in catalog order.
  std::vector<CatalogCommand> catalog = commandCatalog();
  for (const CommandFamily& family : commandFamilies()) {
    section(page, family.title);
    paragraph(page, family.intro);
    for (const CatalogCommand& command : catalog) {
      if (command.spec->family == family.key) commandEntry(page, command);
    }
  }
  section(page, "ENVIRONMENT");
  entries(page, kEnvironment, true);
  section(page, "FILES");
  entries(page, kFiles, true);
  section(page, "EXIT STATUS");
  entries(page, kExitStatus, true);
  section(page, "EXAMPLES");
  examples(page);
  section(page, "SEE ALSO");
  page += "The README of the source distribution, and the skills under the install root.\n";
  return page;
}

int cmdManualPage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string date;
  FlagSet flags("manpage", err);
  flags.stringFlag("date", &date, "", "Date of the page (YYYY-MM-DD); today when empty");
  // Any parse outcome other than Ok returns 2 before anything is written to out.
  if (flags.parse(args) != FlagSet::Outcome::Ok) return 2;
  // An empty date means today's date as YYYY-MM-DD, so the page changes from day to day unless
  // --date is given.
  if (date.empty()) date = formatDate(now());
  out << manualPage(date);
  return 0;
}

}  // namespace tidewire
