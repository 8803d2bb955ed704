// Every command line a user can type, as one table: the command words, what
// follows them, a one-line summary, the family it belongs to, and its real
// flag set (read from the handler itself, so it cannot drift). The shell
// completions and the manual page are generated from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/term/flags.hpp"

namespace tidewire {

/// What a command takes after its words and flags.
enum class Operand {
  None,
  Words,      // free text (search words, a help topic's own words)
  File,       // a file name
  FileOrDir,  // a file or a directory
  Monitor,    // the slug of a saved monitor
  Tracker,    // the slug of a coverage tracker
  NewSlug,    // a slug still to be created (nothing to offer)
  HelpTopic,  // a help topic word
  Shell,      // a shell name for the completion script
};

/// What a value flag takes, for completion.
enum class FlagValue { Text, File, Directory, Choice };

/// A group of commands; one manual section each.
struct CommandFamily {
  std::string_view key;
  std::string_view title;  // manual section heading
  std::string_view intro;  // one paragraph
};

struct CommandEntrySpec {
  std::string_view words;     // "monitor init"
  std::string_view operands;  // what follows the flags in a synopsis: "[SLUG]"
  std::string_view summary;
  std::string_view family;    // CommandFamily::key
  Operand operand = Operand::None;
  bool hasFlags = false;  // the handler parses a flag set (probed for its listing)
};

/// One command with the flags its handler defines.
struct CatalogCommand {
  const CommandEntrySpec* spec;
  std::vector<FlagDescription> flags;
  bool probed = false;  // its handler parsed a flag set when asked
};

const std::vector<CommandFamily>& commandFamilies();

/// Every command, in the order of the manual; each command's flags read from
/// its handler under a FlagSetProbe (nothing runs, nothing is written).
std::vector<CatalogCommand> commandCatalog();

/// The help topic words.
std::vector<std::string> helpTopics();

/// How a value flag's argument is completed, and the choices of a Choice flag.
FlagValue flagValueKind(std::string_view flag);
std::vector<std::string_view> flagChoices(std::string_view flag);

}  // namespace tidewire
