/*
 * Reads the JSON documents that pipeline steps are given, from a file or from standard input when
 * the path is "-", and refuses any input past the step limit before it is decoded. It also parses
 * step flags and writes a step's result. The overloads that take an istream send "-" to
 * readStandardInput and every other path to the path-only forms, which stat the file and then pass
 * the same limit to the JSON file readers. readCandidatesAndAnswers makes sure at most one flag
 * names "-" before it reads, because both reads would share one stream.
 */
#include "pipeline/step_io.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/term/terminal.hpp"
#include "base/term/ui.hpp"
#include "base/text/quote.hpp"
#include "base/text/strings.hpp"

namespace tidewire {
namespace {

/// Agent documents may be far larger than a response body; pipes and
/// devices get the same bound as regular files.
size_t stepInputLimit() {
  // The larger of the fixed 256 MiB bound and maxInputBytes(): raising the general input bound
  // also raises this one, but the result never drops below kMaxStepInputBytes.
  return std::max<size_t>(kMaxStepInputBytes, maxInputBytes());
}

/// Refuses regular files above the size limit before anything is read.
Status checkInputSize(const std::string& path) {
  struct stat info {};
  // A path that cannot be stat'ed, or is not a regular file, passes this check. A missing file is
  // left for the reader that follows to report, and pipes or devices are held to the limit that is
  // passed to that reader.
  if (::stat(expandPath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  auto size = static_cast<uint64_t>(info.st_size);
  // With a limit of 268435456 bytes, a 300 MiB file fails here before any byte of it is read.
  if (size > stepInputLimit()) {
    return fail("{}: file is too large ({} bytes; at most {} bytes)", path, size, stepInputLimit());
  }
  return {};
}

constexpr std::string_view kNoStandardInput =
    "- (standard input) is not read here; name a file instead";

/// Standard input is read in blocks of this size and then joined into one
/// text of its exact size: a text grown by doubling would hold up to three
/// times the input at a time, and keep up to twice it while it is decoded.
constexpr size_t kStandardInputBlock = size_t{1} << 20;

/// All of in, or nullopt once it runs past the step input limit.
std::optional<std::string> readWhole(std::istream& in) {
  std::vector<std::string> blocks;
  size_t total = 0;
  for (;;) {
    std::string block(kStandardInputBlock, '\0');
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    block.resize(static_cast<size_t>(in.gcount()));
    // A block cut to zero bytes means the stream has ended, and it is never kept. Empty input
    // therefore leaves no blocks, and the function returns an empty text.
    if (block.empty()) break;
    total += block.size();
    // The limit is checked before the block is kept. A stream of the limit plus one byte fails on
    // the block that crosses it, and no later block is ever read.
    if (total > stepInputLimit()) return std::nullopt;
    blocks.push_back(std::move(block));
    // A short read sets the stream's fail state, so the partial block just kept is the last one.
    if (!in) break;
  }
  // A single block already has the input's exact size, so it is moved out and never copied.
  if (blocks.size() == 1) return std::move(blocks.front());
  std::string text;
  text.reserve(total);
  for (std::string& block : blocks) {
    text += block;
    // Each block is freed as soon as it has been copied. The memory held shrinks while the joined
    // text grows, instead of staying at twice the input until the end.
    std::string().swap(block);
  }
  return text;
}

Result<Value> readStandardInput(std::istream& in) {
  std::optional<std::string> text = readWhole(in);
  if (!text) return fail("standard input: too large (at most {} bytes)", stepInputLimit());
  auto parsed = parseJSON(*text);
  if (!parsed) return fail("standard input: {}", parsed.error().message);
  return parsed;
}

}  // namespace

Result<Value> readStepJSON(const std::string& path, std::istream& in) {
  if (path == kStandardInputPath) return readStandardInput(in);
  return readStepJSON(path);
}

Result<Value> readStepJSONMap(const std::string& path, std::istream& in) {
  if (path != kStandardInputPath) return readStepJSONMap(path);
  auto value = readStandardInput(in);
  // Only a successful parse is tested for being an object. Size and parse errors pass through
  // unchanged.
  if (value && !value->isObject()) return fail("standard input must contain a JSON object");
  return value;
}

Status oneStandardInput(const std::vector<std::pair<std::string, std::string>>& flagPaths) {
  std::vector<std::string> readers;
  for (const auto& [flag, path] : flagPaths) {
    // For example, {{"candidates","-"},{"answers","-"}} gives "--candidates and --answers cannot
    // all read standard input".
    if (path == kStandardInputPath) readers.push_back("--" + flag);
  }
  if (readers.size() > 1) return fail("{} cannot all read standard input", join(readers, " and "));
  return {};
}

Result<Value> readStepJSON(const std::string& path) {
  if (path == kStandardInputPath) return fail("{}", kNoStandardInput);
  // The size check runs before the reader opens the file, so an oversized regular file is never
  // decoded.
  if (auto size = checkInputSize(path); !size) return fail(size.error());
  return readJSONAny(path, stepInputLimit());
}

Result<Value> readStepJSONMap(const std::string& path) {
  if (path == kStandardInputPath) return fail("{}", kNoStandardInput);
  if (auto size = checkInputSize(path); !size) return fail(size.error());
  return readJSONMap(path, stepInputLimit());
}

std::string problemLines(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) {
    // The newline goes only between problems, so the text has no trailing newline, and an empty
    // list gives an empty text.
    if (!text.empty()) text += '\n';
    text += terminalSafe(problem);
  }
  return text;
}

std::optional<int> parseStepFlags(FlagSet& flags, const std::vector<std::string>& args,
                                  std::ostream& err) {
  // Every outcome other than Ok gives 2, including a request for help.
  if (flags.parse(args) != FlagSet::Outcome::Ok) return 2;
  if (!flags.args().empty()) {
    // Only the first stray argument is named, even when there are several.
    uiError(err,
            "unexpected argument {}: {} takes flags only (a boolean flag takes a value only "
            "as -flag=value)",
            quoteGo(flags.args().front()), flags.name());
    return 2;
  }
  return std::nullopt;
}

std::optional<int> parseOneArgumentStep(FlagSet& flags, const std::vector<std::string>& args,
                                        const std::set<std::string>& valueFlags,
                                        std::string_view usage, std::ostream& err) {
  // The reorder uses valueFlags to know which flags consume the next word. This lets the one
  // positional argument stand before, after or among the flags.
  if (flags.parse(reorderIntermixedFlags(args, valueFlags)) != FlagSet::Outcome::Ok) return 2;
  if (flags.args().size() != 1) return failf(err, "{}", usage);
  return std::nullopt;
}

Result<CandidatesAndAnswers> readCandidatesAndAnswers(const std::string& candidatesPath,
                                                      const std::string& answersFlag,
                                                      const std::string& answersPath,
                                                      std::istream& in) {
  // The required-paths check comes first, so a missing path is reported even when both given paths
  // are "-".
  if (candidatesPath.empty() || answersPath.empty()) {
    return fail("--candidates and --{} are required", answersFlag);
  }
  if (auto once = oneStandardInput({{"candidates", candidatesPath}, {answersFlag, answersPath}});
      !once) {
    return fail(once.error());
  }
  // The candidates are read first. If they fail, the answers are never read, and their stream
  // input is left unconsumed.
  auto candidates = readStepJSONMap(candidatesPath, in);
  if (!candidates) return fail(candidates.error());
  auto answers = readStepJSON(answersPath, in);
  if (!answers) return fail(answers.error());
  return CandidatesAndAnswers{std::move(*candidates), std::move(*answers)};
}

int finishStep(Result<Value> document, const std::string& output, std::ostream& out,
               std::ostream& err) {
  if (!document) return failf(err, "{}", document.error().message);
  if (auto written = writeStepDocument(*document, output, out); !written) {
    return failf(err, "{}", written.error().message);
  }
  return 0;
}

Value objectOrEmpty(const Value& value) {
  return value.isObject() ? value : Value(Object{});
}

Value firstPresent(std::initializer_list<const Value*> values) {
  for (const Value* value : values) {
    // Each pointer is dereferenced, so none of them may be null.
    if (!value->isNull()) return *value;
  }
  return Value();
}

void countKey(std::map<std::string, int64_t>& counts, const std::string& key) {
  // operator[] starts a missing key at zero, so the first call for a key leaves its count at 1.
  ++counts[key];
}

Value countsValue(const std::map<std::string, int64_t>& counts) {
  Value object = Value(Object{});
  // std::map iterates in key order, so the object's keys come out sorted by bytes.
  for (const auto& [key, count] : counts) object[key] = Value(static_cast<long long>(count));
  return object;
}

Status writeStepDocument(const Value& document, const std::string& output, std::ostream& out) {
  // The flush makes the whole document appear on out before the caller writes anything else.
  if (output.empty() || output == kStandardOutputPath) {
    writeJSON(out, document);
    out.flush();
    return {};
  }
  return writeFileAtomicStreamed(
      expandPath(output), [&document](const ChunkSink& sink) { writeJSONPieces(document, sink); });
}

}  // namespace tidewire
