// The command-line flag parser every command uses. It behaves like the
// standard Go flag package: one or two dashes, "-name=value" or "-name value",
// booleans take a value only after "=", parsing stops at the first positional
// or after "--"; errors and "-h" print a message (none for help) and the
// listing ("Usage of <set>:") to the message stream.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tidewire {

/// Value of a repeatable string flag: every occurrence appends its text.
struct stringList {
  std::vector<std::string> values;
  void Set(const std::string& text) { values.push_back(text); }
  std::string String() const;
};

/// One flag as its listing shows it.
struct FlagDescription {
  std::string name;
  std::string typeWord;     // "string", "int", "float", "value"; "" for a boolean
  std::string usage;        // the help text
  std::string defaultText;  // "" when the default is the type's zero value
};

class FlagSet {
 public:
  enum class Outcome { Ok, Error, Help };

  /// name is shown in "Usage of <name>:"; messages go to out.
  FlagSet(std::string name, std::ostream& out);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  void boolFlag(const std::string& name, bool* target, bool def, const std::string& usage);
  void stringFlag(const std::string& name, std::string* target, const std::string& def,
                  const std::string& usage);
  void intFlag(const std::string& name, int64_t* target, int64_t def, const std::string& usage);
  /// A real flag; NaN and the infinities are refused like malformed values.
  void floatFlag(const std::string& name, double* target, double def, const std::string& usage);
  void listFlag(const std::string& name, stringList* target, const std::string& usage);

  /// Parses args. On Error/Help the message (if any) and listing are already
  /// written; the handler returns 2.
  Outcome parse(const std::vector<std::string>& args);
  /// The positional arguments left after parsing.
  const std::vector<std::string>& args() const { return rest_; }
  /// Whether the flag appeared on the command line.
  bool wasSet(const std::string& name) const { return set_.count(name) > 0; }
  /// Writes "Usage of <name>:" and the listing.
  void printUsage(std::ostream& out) const;
  /// The listing alone (one two-line entry per flag, sorted by name).
  void printDefaults(std::ostream& out) const;
  const std::string& name() const { return name_; }
  /// Every flag of the set, sorted by name.
  std::vector<FlagDescription> describe() const;

 private:
  struct Flag;
  std::string name_;
  std::ostream* out_;
  std::map<std::string, std::unique_ptr<Flag>> flags_;
  std::set<std::string> set_;
  std::vector<std::string> rest_;
};

/// While a probe lives, FlagSet::parse on this thread neither parses nor
/// writes: it records the set's flags and reports Help, so a handler returns
/// at once. This reads a command's real flag set (for completions and the
/// manual) without running the command. Probes do not nest.
class FlagSetProbe {
 public:
  FlagSetProbe();
  ~FlagSetProbe();
  FlagSetProbe(const FlagSetProbe&) = delete;
  FlagSetProbe& operator=(const FlagSetProbe&) = delete;

  /// Whether a flag set was parsed while the probe was active.
  bool found() const { return found_; }
  /// The flags of the last set parsed, sorted by name.
  const std::vector<FlagDescription>& flags() const { return flags_; }

 private:
  friend class FlagSet;
  bool found_ = false;
  std::vector<FlagDescription> flags_;
};

/// "help", "-h" or "--help": the words that ask a command for its help.
bool isHelpWord(std::string_view word);

/// Moves flags (with the values of flags in valueFlags) before positionals;
/// "--" ends the walk, the rest are positionals.
std::vector<std::string> reorderIntermixedFlags(const std::vector<std::string>& args,
                                                const std::set<std::string>& valueFlags);

}  // namespace tidewire
