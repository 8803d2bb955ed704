// Helpers shared by the pipeline step tests: running a command handler in
// process, loading the hand-made run fixtures and writing JSON inputs.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "support/test_support.hpp"
#include "support/build_paths.hpp"

namespace tidewire {

/// Lets test failures print values as compact JSON.
inline void PrintTo(const Value& value, std::ostream* out) {
  std::string text = toJSONCompact(value);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  *out << text;
}

}  // namespace tidewire

namespace tidewire::testing {

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

/// A step command of either shape: with or without standard input.
class CommandHandler {
 public:
  using Plain = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);
  using WithInput = int (*)(const std::vector<std::string>&, std::istream&, std::ostream&,
                            std::ostream&);
  CommandHandler(Plain plain) : plain_(plain) {}
  CommandHandler(WithInput withInput) : withInput_(withInput) {}

  int operator()(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) const {
    return withInput_ ? withInput_(args, in, out, err) : plain_(args, out, err);
  }

 private:
  Plain plain_ = nullptr;
  WithInput withInput_ = nullptr;
};

/// Runs a step with input as its standard input.
inline CommandResult runCommand(CommandHandler handler, const std::vector<std::string>& args,
                                const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  CommandResult result;
  result.status = handler(args, in, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

/// Decodes JSON text, failing the test when it does not parse.
inline Value parsed(const std::string& text) {
  auto value = parseJSON(text);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().message) << "\n" << text;
  return value ? *value : Value();
}

/// A value as a reader sees it after writing: every number a double.
inline Value roundTrip(const Value& value) {
  return parsed(toJSON(value));
}

inline std::string fixturePath(const std::string& name) {
  return std::string(testing::testDataDir()) + "/pipeline/" + name;
}

/// A fixture under tests/data/pipeline, decoded.
inline Value fixture(const std::string& name) {
  return parsed(slurp(fixturePath(name)));
}

inline std::string writeJSONFile(const TempDir& dir, const std::string& name, const Value& value) {
  return dir.write(name, toJSON(value));
}

/// The ids of a list of signal records or summaries (key "id" or "signal_id").
inline std::vector<std::string> idsOf(const Value& list) {
  std::vector<std::string> ids;
  for (const Value& item : mapSlice(list)) {
    ids.push_back(stringValue(item.find("id") ? item.get("id") : item.get("signal_id")));
  }
  return ids;
}

}  // namespace tidewire::testing
