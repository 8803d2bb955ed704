#include "install/hermes_config.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "base/core/system.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "install/mcp.hpp"
#include "install/yaml_document.hpp"

namespace tidewire {
namespace {

constexpr std::string_view kSectionKey = "mcp_servers:";
constexpr int kDefaultIndent = 2;
constexpr int kMaxLinkHops = 40;

/// A YAML double-quoted scalar.
std::string yamlQuote(std::string_view text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          quoted += fmt::format("\\x{:02x}", c);
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

std::string withoutCR(const std::string& line) {
  return endsWith(line, "\r") ? line.substr(0, line.size() - 1) : line;
}

/// What follows "mcp_servers:" on a top-level section line, without a
/// trailing comment ("" for a block section); nullopt for any other line.
std::optional<std::string> sectionValue(const std::string& line) {
  std::string text = withoutCR(line);
  if (!startsWith(text, kSectionKey)) return std::nullopt;
  std::string rest = text.substr(kSectionKey.size());
  if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return std::nullopt;
  for (size_t at = rest.find('#'); at != std::string::npos; at = rest.find('#', at + 1)) {
    if (at > 0 && (rest[at - 1] == ' ' || rest[at - 1] == '\t')) {
      rest.resize(at);
      break;
    }
  }
  return trim(rest);
}

/// A section value that holds no server: block form already, or an empty
/// flow mapping or null that becomes block form.
bool holdsNoServer(const std::string& value) {
  std::string squeezed;
  for (char c : value) {
    if (c != ' ' && c != '\t') squeezed += c;
  }
  return squeezed.empty() || squeezed == "{}" || squeezed == "~" || asciiLower(squeezed) == "null";
}

/// The indentation of the section's first child line; the default when the
/// section has none yet.
int childIndent(const std::vector<std::string>& lines, size_t section) {
  for (size_t i = section + 1; i < lines.size(); ++i) {
    std::string text = withoutCR(lines[i]);
    std::string trimmed = trim(text);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    size_t blanks = text.find_first_not_of(' ');
    return blanks == 0 ? kDefaultIndent : static_cast<int>(blanks);
  }
  return kDefaultIndent;
}

/// The entry's lines, without line ends, for children indented by indent:
/// the entry at one step, its keys at two, the arguments at three.
std::vector<std::string> entryLines(const commandInvocation& invocation, int indent) {
  auto pad = [indent](int steps) { return std::string(static_cast<size_t>(indent * steps), ' '); };
  std::vector<std::string> command = bridgeCommand(invocation);
  std::vector<std::string> lines{
      pad(1) + "corvantis:", pad(2) + "command: " + yamlQuote(command[0]), pad(2) + "args:"};
  for (size_t i = 1; i < command.size(); ++i) {
    lines.push_back(pad(3) + "- " + yamlQuote(command[i]));
  }
  return lines;
}

/// The text edit alone: the entry under the first top-level section, or a
/// new section at the end.
std::string editedText(const std::string& text, const commandInvocation& invocation) {
  std::vector<std::string> lines = split(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::string> value = sectionValue(lines[i]);
    if (!value || !holdsNoServer(*value)) continue;
    bool crlf = endsWith(lines[i], "\r");
    if (!value->empty()) lines[i] = std::string(kSectionKey) + (crlf ? "\r" : "");
    std::vector<std::string> entry = entryLines(invocation, childIndent(lines, i));
    if (crlf) {
      for (std::string& line : entry) line += "\r";
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, entry.begin(), entry.end());
    return join(lines, "\n");
  }
  std::string updated = text;
  if (!trim(updated).empty() && !endsWith(updated, "\n")) updated += "\n";
  updated += "\n" + std::string(kSectionKey) + "\n";
  for (const std::string& line : entryLines(invocation, kDefaultIndent)) updated += line + "\n";
  return updated;
}

/// The servers a parsed configuration holds (an empty mapping when none).
Result<Value> serversOf(const Value& document) {
  if (document.isNull()) return Value::emptyObject();
  if (!document.isObject()) return fail("the file is not a YAML mapping");
  const Value* servers = document.object().find("mcp_servers");
  if (servers == nullptr || servers->isNull()) return Value::emptyObject();
  if (!servers->isObject()) return fail("its \"mcp_servers\" is not a mapping");
  return *servers;
}

/// The document the edit must produce: the original with the entry added.
Value expectedDocument(const Value& before, Value servers, const commandInvocation& invocation) {
  std::vector<std::string> command = bridgeCommand(invocation);
  Value entry = Value::emptyObject();
  entry["command"] = command[0];
  entry["args"] = Value(std::vector<std::string>(command.begin() + 1, command.end()));
  servers["corvantis"] = std::move(entry);
  Value expected = before.isNull() ? Value::emptyObject() : before;
  expected["mcp_servers"] = std::move(servers);
  return expected;
}

/// The file a path names once symbolic links are followed (the path itself
/// when it is no link, or a dangling link's target).
std::string linkTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path current = path;
  std::error_code ec;
  for (int hop = 0; hop < kMaxLinkHops && fs::is_symlink(current, ec); ++hop) {
    fs::path next = fs::read_symlink(current, ec);
    if (ec) break;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current.string();
}

unsigned fileMode(const std::string& path, unsigned fallback) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fallback;
  return info.st_mode & 07777;
}

Error unchangedError(const std::string& path, const std::string& why) {
  return Error{fmt::format(
      "cannot add the corvantis MCP server to {}: {}; the file was left unchanged", path, why)};
}

}  // namespace

std::string hermesConfigPath() {
  std::string configured = getEnv("HERMES_CONFIG");
  if (!configured.empty()) return configured;
  return joinPath(joinPath(homeDir(), ".hermes"), "config.yaml");
}

Result<bool> hermesHasCorvantis(const std::string& text) {
  auto document = readYAMLDocument(text);
  if (!document) return fail(document.error());
  auto servers = serversOf(*document);
  if (!servers) return fail(servers.error());
  return servers->object().contains("corvantis");
}

Result<std::string> hermesWithCorvantis(const std::string& text,
                                        const commandInvocation& invocation) {
  auto before = readYAMLDocument(text);
  if (!before) return fail(before.error());
  auto servers = serversOf(*before);
  if (!servers) return fail(servers.error());
  std::string edited = editedText(text, invocation);
  auto after = readYAMLDocument(edited);
  if (!after) return fail("the edit would not read as YAML ({})", after.error().message);
  if (*after != expectedDocument(*before, *servers, invocation)) {
    return fail("the edit would not read as its servers plus \"corvantis\"");
  }
  return edited;
}

Status configureHermesMCP(std::ostream& out, const commandInvocation& invocation) {
  std::string path = hermesConfigPath();
  std::string target = linkTarget(path);
  std::string text;
  if (fileExists(target)) {
    auto read = readFile(target);
    if (!read) return fail(unchangedError(path, read.error().message));
    text = std::move(*read);
  }
  auto present = hermesHasCorvantis(text);
  if (!present) return fail(unchangedError(path, present.error().message));
  if (*present) {
    uiInfo(out, "Hermes MCP server already configured: corvantis");
    return {};
  }
  auto edited = hermesWithCorvantis(text, invocation);
  if (!edited) return fail(unchangedError(path, edited.error().message));
  if (auto made = makeDirs(dirName(target), 0755); !made) return made;
  if (auto written = writeFileAtomic(target, *edited, fileMode(target, 0644)); !written) {
    return written;
  }
  uiInfo(out, "configured Hermes MCP server: corvantis");
  return {};
}

}  // namespace tidewire
