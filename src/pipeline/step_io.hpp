// The shared edges of the agent pipeline steps: reading the JSON files an
// agent hands over (with a size guard, so a runaway file is refused with a
// clear message instead of exhausting memory), parsing a step's flags, and
// writing a step's document either to its output file or to standard output.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"
#include "base/term/flags.hpp"

namespace tidewire {

/// Largest agent file a step decodes (256 MiB): far above any real run.
inline constexpr uint64_t kMaxStepInputBytes = uint64_t{256} << 20;

/// The path that names standard input instead of a file.
inline constexpr const char* kStandardInputPath = "-";

/// The output path that names standard output instead of a file.
inline constexpr const char* kStandardOutputPath = "-";

/// readJSONAny, refusing regular files larger than kMaxStepInputBytes. The
/// path "-" reads in instead (errors name "standard input"); the forms
/// without in refuse "-" in one line rather than look for a file named "-".
Result<Value> readStepJSON(const std::string& path, std::istream& in);
Result<Value> readStepJSON(const std::string& path);
/// readJSONMap with the same size guard and the same "-".
Result<Value> readStepJSONMap(const std::string& path, std::istream& in);
Result<Value> readStepJSONMap(const std::string& path);

/// Fails when more than one of the flags' paths is "-" (standard input can
/// be read once): "<flags> cannot all read standard input".
Status oneStandardInput(const std::vector<std::pair<std::string, std::string>>& flagPaths);

/// The problems found in an agent's file as one error text, one problem per
/// line; each problem is made safe for the terminal first, so an id holding
/// a line break or an escape sequence stays on its own line, visible.
std::string problemLines(const std::vector<std::string>& problems);

/// Parses the flags of a step that takes no positional arguments. Returns
/// nullopt to go on, or the exit status: 2 for a parse failure, help, or a
/// stray positional argument (reported as one "[error]" line).
std::optional<int> parseStepFlags(FlagSet& flags, const std::vector<std::string>& args,
                                  std::ostream& err);

/// Parses the flags of a step that takes exactly one positional argument,
/// before, after or among the flags (valueFlags: the flags that take a
/// value). Returns nullopt to go on, with the argument in flags.args(), or
/// the exit status: 2 for a parse failure or help, 1 after "[error] <usage>"
/// when there is no argument or more than one.
std::optional<int> parseOneArgumentStep(FlagSet& flags, const std::vector<std::string>& args,
                                        const std::set<std::string>& valueFlags,
                                        std::string_view usage, std::ostream& err);

/// The two documents of a step that applies an agent's answers to the
/// candidates (filter-apply, origin-apply).
struct CandidatesAndAnswers {
  Value candidates;  // an object
  Value answers;
};
/// Reads them in the order every such step checks: both paths are required
/// ("--candidates and --<answersFlag> are required"), at most one may be
/// "-", then the candidates, then the answers.
Result<CandidatesAndAnswers> readCandidatesAndAnswers(const std::string& candidatesPath,
                                                      const std::string& answersFlag,
                                                      const std::string& answersPath,
                                                      std::istream& in);

/// The end of a step: writes its document with writeStepDocument and returns
/// the exit status, 0, or 1 after one "[error]" line when the document is an
/// error or cannot be written.
int finishStep(Result<Value> document, const std::string& output, std::ostream& out,
               std::ostream& err);

/// The value when it is an object, else an empty object.
Value objectOrEmpty(const Value& value);

/// The first of the values that is not null; null when all are.
Value firstPresent(std::initializer_list<const Value*> values);

/// Adds one to the count of key.
void countKey(std::map<std::string, int64_t>& counts, const std::string& key);
/// A count map as a JSON object (keys in byte order).
Value countsValue(const std::map<std::string, int64_t>& counts);

/// Writes the document as indented JSON to the output path (leading "~/"
/// expanded; atomic replace, mode 644) or, when output is empty or "-", to out.
Status writeStepDocument(const Value& document, const std::string& output, std::ostream& out);

}  // namespace tidewire
