#include "base/json/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/test_support.hpp"

namespace tidewire {
namespace {

struct NumberCase {
  double value;
  const char* json;
  const char* text;
};

TEST(JsonNumbers, BothWritersUseTheirOwnExponentRules) {
  const NumberCase cases[] = {
      {0, "0", "0"},
      {2, "2", "2"},
      {-3, "-3", "-3"},
      {0.5, "0.5", "0.5"},
      {0.1, "0.1", "0.1"},
      {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
      {123456, "123456", "123456"},
      {1e6, "1000000", "1e+06"},
      {1234567, "1234567", "1.234567e+06"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-05"},
      {0.000001, "0.000001", "1e-06"},
      {1e-7, "1e-7", "1e-07"},
      {1.5e-7, "1.5e-7", "1.5e-07"},
      {1e20, "100000000000000000000", "1e+20"},
      {1e21, "1e+21", "1e+21"},
      {-1e21, "-1e+21", "-1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {5e-324, "5e-324", "5e-324"},
      {12.5, "12.5", "12.5"},
      {99.9, "99.9", "99.9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatJSONNumber(c.value), c.json) << c.value;
    EXPECT_EQ(formatTextNumber(c.value), c.text) << c.value;
    // Both forms read back as the same double.
    EXPECT_EQ(std::strtod(c.json, nullptr), c.value);
  }
}

TEST(JsonWrite, SortsKeysEscapesAndIndents) {
  Value v = Value::emptyObject();
  v["b"] = Value(1);
  v["a"] = Value("<b>Tom & \"Jerry\"</b>\n\t\b\f\x01");
  v["c"] = Value::emptyArray();
  v["d"] = Value::emptyObject();
  v["e"] = Value(Array{Value(), Value(true), Value(2.5)});
  EXPECT_EQ(
      toJSON(v),
      "{\n"
      "  \"a\": \"\\u003cb\\u003eTom \\u0026 \\\"Jerry\\\"\\u003c/b\\u003e\\n\\t\\b\\f\\u0001\",\n"
      "  \"b\": 1,\n"
      "  \"c\": [],\n"
      "  \"d\": {},\n"
      "  \"e\": [\n"
      "    null,\n"
      "    true,\n"
      "    2.5\n"
      "  ]\n"
      "}\n");
  EXPECT_EQ(
      toJSONCompact(v),
      "{\"a\":\"\\u003cb\\u003eTom \\u0026 \\\"Jerry\\\"\\u003c/b\\u003e\\n\\t\\b\\f\\u0001\","
      "\"b\":1,\"c\":[],\"d\":{},\"e\":[null,true,2.5]}\n");
}

TEST(JsonWrite, SeparatorsAndInvalidUtf8) {
  Value v(
      std::string("a\xe2\x80\xa8"
                  "b\xe2\x80\xa9"
                  "c\xff"
                  "d\xc3\xa9"));
  EXPECT_EQ(toJSONCompact(v), "\"a\\u2028b\\u2029c\\ufffdd\xc3\xa9\"\n");
}

// Long texts are quoted a few thousand bytes at a time; every kind of
// character must come out the same wherever such a piece ends.
TEST(JsonWrite, LongTextsQuoteAsTheirCharactersDo) {
  const std::string units[] = {"a",  "\n", "\x01", "\xc3\xa9", "\xe2\x80\xa8", "\xff",
                               "<", "\"", "\xf0\x9f\x98\x80", std::string(13, 'x')};
  std::mt19937 random(4096);
  for (int round = 0; round < 20; ++round) {
    std::string text;
    std::string expected = "\"";
    while (text.size() < 3 * 4096 + static_cast<size_t>(round)) {
      const std::string& unit = units[random() % std::size(units)];
      text += unit;
      std::string quoted = toJSONCompactText(Value(unit));
      expected += quoted.substr(1, quoted.size() - 2);
    }
    expected += '"';
    ASSERT_EQ(toJSONCompactText(Value(text)), expected) << round;
  }
}

TEST(JsonWrite, RecordsKeepInsertionOrder) {
  Value record = Value::record();
  record["zeta"] = 1;
  record["alpha"] = 2;
  record["zeta"] = 3;
  EXPECT_EQ(toJSONCompact(record), "{\"zeta\":3,\"alpha\":2}\n");
}

/// Writes v through the stream writer, containers piece by piece down to
/// the given depth and whole below it.
void streamValue(JSONStreamWriter& writer, const Value& v, int piecesDepth) {
  if (piecesDepth == 0 || !(v.isArray() || v.isObject())) {
    writer.value(v);
    return;
  }
  if (v.isArray()) {
    writer.beginArray();
    for (const Value& element : v.array()) streamValue(writer, element, piecesDepth - 1);
  } else {
    writer.beginObject();
    for (const auto& [key, member] : v.object()) {
      writer.key(key);
      streamValue(writer, member, piecesDepth - 1);
    }
  }
  writer.end();
}

TEST(JsonWrite, StreamedDocumentsMatchTheWholeWriter) {
  const char* const documents[] = {
      "{}",
      "[]",
      "7",
      R"({"a":[],"b":{},"c":[{}],"d":null})",
      R"({"checked":2,"items":[{"id":"x","known":true,"prior":{"n":1}},{"id":"<y>"}],"z":[]})",
      R"([[1,[2,[]]],{"k":{"k":{"k":"deep"}}},"  tail"])",
  };
  for (const char* text : documents) {
    auto document = parseJSON(text);
    ASSERT_TRUE(document.has_value()) << text;
    for (int piecesDepth = 0; piecesDepth <= 4; ++piecesDepth) {
      std::ostringstream out;
      JSONStreamWriter writer(out);
      streamValue(writer, *document, piecesDepth);
      writer.finish();
      EXPECT_EQ(out.str(), toJSON(*document)) << text << " in pieces to depth " << piecesDepth;
    }
  }
}

TEST(JsonParse, NumbersAreDoublesAndLastKeyWins) {
  auto v = parseJSON(R"({"n": 3, "b": 1, "a": [1.5, "x", null, false], "b": 2})");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_TRUE(v->get("n").isDouble());
  EXPECT_EQ(v->get("b").number(), 2);
  EXPECT_EQ(toJSONCompact(*v), "{\"a\":[1.5,\"x\",null,false],\"b\":2,\"n\":3}\n");
  auto big = parseJSON("18446744073709551615");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->number(), 18446744073709551615.0);
}

TEST(JsonParse, NumbersBeyondSixtyFourBitsAreDoubles) {
  struct Case {
    const char* json;
    double value;
  };
  const Case cases[] = {
      {"123456789012345678901234", 123456789012345678901234.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"100000000000000000000", 1e20},
      {"-100000000000000000000000000000000000000000", -1e41},
      {"9999999999999999999", 9999999999999999999.0},
  };
  for (const auto& c : cases) {
    auto v = parseJSON(c.json);
    ASSERT_TRUE(v) << c.json << ": " << v.error().message;
    ASSERT_TRUE(v->isDouble()) << c.json;
    EXPECT_EQ(v->number(), c.value) << c.json;
  }
  // One such number does not cost the rest of the document.
  auto doc =
      parseJSON(R"({"note_id": 123456789012345678901234, "items": [{"n": -0, "t": "x-0"}]})");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->get("note_id").number(), 1.2345678901234568e23);
  EXPECT_EQ(doc->get("items").array()[0].get("t").str(), "x-0");
  const Value& zero = doc->get("items").array()[0].get("n");
  EXPECT_TRUE(zero.isDouble() && zero.number() == 0 && std::signbit(zero.number()));
  // Beyond the range of a double a number is still an error.
  for (std::string huge : {std::string("1e400"), "1" + std::string(400, '0')}) {
    auto refused = parseJSON("[" + huge + "]");
    ASSERT_FALSE(refused) << huge;
    EXPECT_EQ(refused.error().message, "invalid JSON at line 1, column 2: number out of range");
  }
}

TEST(JsonParse, LoneSurrogateEscapesDecodeAsReplacement) {
  const std::string kFFFD = "\xef\xbf\xbd";
  const std::string kGrin = "\xf0\x9f\x98\x80";
  struct Case {
    const char* json;
    std::string text;
  };
  const Case cases[] = {
      {R"("cut \ud83d")", "cut " + kFFFD}, {R"("\ude00 low")", kFFFD + " low"},
      {R"("\ud83d\u0041")", kFFFD + "A"},  {R"("\ud83d\ud83d\ude00")", kFFFD + kGrin},
      {R"("\ud83d\ude00")", kGrin},        {R"("\uD83D\uDE00\uDBFF")", kGrin + kFFFD},
      {R"("\ud83d\n")", kFFFD + "\n"},     {R"("a\\ud83d")", "a\\ud83d"},
  };
  for (const auto& c : cases) {
    auto v = parseJSON(c.json);
    ASSERT_TRUE(v) << c.json << ": " << v.error().message;
    EXPECT_EQ(v->str(), c.text) << c.json;
  }
  // Escaped backslashes are not escapes, keys are repaired too, and the rest
  // of the document is read as usual.
  auto doc = parseJSON(R"({"\udc00": ["a\\ud83d", "\ud83d", 18446744073709551616]})");
  ASSERT_TRUE(doc) << doc.error().message;
  const Value& list = doc->get(kFFFD);
  ASSERT_TRUE(list.isArray());
  EXPECT_EQ(list.array()[0].str(), "a\\ud83d");
  EXPECT_EQ(list.array()[1].str(), kFFFD);
  EXPECT_EQ(list.array()[2].number(), 18446744073709551616.0);
  // Other string faults still fail the document.
  EXPECT_FALSE(parseJSON(R"("bad \x escape")"));
  EXPECT_FALSE(parseJSON(R"(["\ud83d", nope])"));
  EXPECT_FALSE(parseJSON(R"("\ud83")"));
}

TEST(JsonRoundTrip, WriterNumberFormsReadBackToTheSameBytes) {
  constexpr double kTwo53 = 9007199254740992.0;
  const Value values[] = {
      Value(0),
      Value(1),
      Value(-1),
      Value(int64_t{9007199254740992}),
      Value(int64_t{-9007199254740992}),
      Value(0.0),
      Value(-0.0),
      Value(0.5),
      Value(-2.5),
      Value(1.0 / 3),
      Value(99.9),
      Value(1e6),
      Value(1e20),
      Value(-1e20),
      Value(1e21),
      Value(1e-6),
      Value(1e-7),
      Value(-1.5e-7),
      Value(1e300),
      Value(1e-300),
      Value(1.7976931348623157e308),
      Value(-1.7976931348623157e308),
      Value(2.2250738585072014e-308),
      Value(5e-324),
      Value(kTwo53 + 2),
      Value(9223372036854775808.0),
      Value(-9223372036854777856.0),
      Value(18446744073709551616.0),
      Value(36893488147419103232.0),
      Value(123456789012345678901234.0),
  };
  for (const Value& value : values) {
    for (auto write : {toJSON, toJSONCompact}) {
      std::string first = write(value);
      auto read = parseJSON(first);
      ASSERT_TRUE(read) << first << ": " << read.error().message;
      EXPECT_EQ(write(*read), first);
      EXPECT_EQ(std::signbit(read->number()), std::signbit(value.number())) << first;
    }
  }
  // Integers beyond 2^53 read back as the nearest double, which then holds.
  for (int64_t limit : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    std::string second = toJSONCompact(*parseJSON(toJSONCompact(Value(limit))));
    EXPECT_EQ(second, limit > 0 ? "9223372036854776000\n" : "-9223372036854776000\n");
    EXPECT_EQ(toJSONCompact(*parseJSON(second)), second);
  }
}

TEST(JsonWrite, NumbersInDocumentsUseTheNumberForm) {
  // The writer has quicker paths for common numbers; they must agree with
  // formatJSONNumber everywhere, at the edges of each path too.
  std::mt19937_64 random(20261216);
  std::vector<double> values = {9007199254740991.0,
                                9007199254740992.0,
                                9007199254740993.0,
                                1e-6,
                                9.999999999999999e-7,
                                0.1,
                                1e15,
                                123456789.125,
                                -0.5,
                                999999.999999,
                                999999.9999995,
                                1e6 - 1e-7,
                                0.000001,
                                0.0000015,
                                -0.000001,
                                0.1 + 0.2,
                                0.7};
  for (int i = 0; i < 20000; ++i) {
    double mantissa = std::uniform_real_distribution<double>(-10, 10)(random);
    int exponent = std::uniform_int_distribution<int>(-12, 24)(random);
    values.push_back(mantissa * std::pow(10.0, exponent));
    values.push_back(std::round(mantissa * 1000) / 1000);
    // Up to seven decimals, around the limits of the short-decimal path.
    int decimals = std::uniform_int_distribution<int>(1, 7)(random);
    double scale = std::pow(10.0, decimals);
    double whole = std::pow(10.0, std::uniform_int_distribution<int>(-1, 6)(random));
    values.push_back(std::round(mantissa * whole * scale) / scale);
  }
  for (double value : values) {
    ASSERT_EQ(toJSONCompactText(Value(value)), formatJSONNumber(value)) << value;
  }
}

TEST(JsonParse, RepairsInvalidUtf8) {
  auto v = parseJSON("{\"t\": \"bad\xff byte\"}");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->get("t").str(), "bad\xef\xbf\xbd byte");
}

TEST(JsonParse, ErrorsNameLineAndColumn) {
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {"", "invalid JSON at line 1, column 1: unexpected end of JSON input"},
      {"  \n ", "invalid JSON at line 2, column 2: unexpected end of JSON input"},
      {"{\"a\": }", "invalid JSON at line 1, column 7: invalid value"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}",
       "invalid JSON at line 3, column 7: expected ':' after an object key"},
      {"[1,\n 2,, 3]", "invalid JSON at line 2, column 4: invalid value"},
      {"[1 2]", "invalid JSON at line 1, column 4: expected ',' or ']' after an array element"},
      {"{\"a\": 1 \"b\": 2}",
       "invalid JSON at line 1, column 9: expected ',' or '}' after an object member"},
      {"{1: 2}", "invalid JSON at line 1, column 2: expected a string key"},
      {"[tru]", "invalid JSON at line 1, column 2: invalid literal (expected true)"},
      {"[01]", "invalid JSON at line 1, column 3: expected ',' or ']' after an array element"},
      {"[1.]", "invalid JSON at line 1, column 4: expected digits after the decimal point"},
      {"[-]", "invalid JSON at line 1, column 3: invalid value"},
      {"[1e+]", "invalid JSON at line 1, column 5: expected digits in the exponent"},
      {"\"a\tb\"", "invalid JSON at line 1, column 3: control character inside a string"},
      {"\"open", "invalid JSON at line 1, column 6: unexpected end of JSON input inside a string"},
      {"\"bad \\x escape\"", "invalid JSON at line 1, column 6: invalid escape in a string"},
      {"\"\\ud83\"", "invalid JSON at line 1, column 2: invalid \\u escape"},
      {"{} {}", "invalid JSON at line 1, column 4: unexpected text after the JSON value"},
      {"[1e400]", "invalid JSON at line 1, column 2: number out of range"},
      {std::string(5000, '[') + std::string(5000, ']'),
       "invalid JSON at line 1, column 1025: nesting is too deep (more than 1024 levels)"},
  };
  for (const auto& c : cases) {
    auto parsed = parseJSON(c.json);
    ASSERT_FALSE(parsed) << c.json;
    EXPECT_EQ(parsed.error().message, c.message) << c.json;
  }
  // An empty view with no bytes behind it is the same empty input.
  EXPECT_EQ(parseJSON(std::string_view{}).error().message, cases[0].message);
  // As deep as allowed still reads; numbers below the range are zero.
  EXPECT_TRUE(parseJSON(std::string(1024, '[') + std::string(1024, ']')));
  EXPECT_EQ(parseJSON("1e-400")->number(), 0);
}

TEST(JsonFiles, FilesReadInPiecesDecodeAsTheWholeText) {
  // Strings, escapes, surrogate pairs, multi-byte characters and numbers
  // land across every offset of the reader's 64 KiB window.
  std::string text = "{\"items\": [";
  const char* pieces[] = {"plain",       "tab\\there",        "\\ud83d\\ude00 grin",
                          "caf\xc3\xa9", "\xe2\x82\xac euro", "bad\xff byte",
                          "\\u00e9\\n",  "\\ud83d lone"};
  for (int i = 0; i < 30000; ++i) {
    if (i > 0) text += i % 7 == 0 ? ",\n" : ", ";
    text +=
        i % 3 == 0 ? "-" + std::to_string(i) + ".25e-1" : "\"" + std::string(pieces[i % 8]) + "\"";
  }
  text += "], \"last\": true}";
  ASSERT_GT(text.size(), size_t{3} * 65536);
  testing::TempDir dir;
  std::string path = dir.write("big.json", text);
  auto fromFile = readJSONAny(path);
  ASSERT_TRUE(fromFile) << fromFile.error().message;
  auto fromText = parseJSON(text);
  ASSERT_TRUE(fromText) << fromText.error().message;
  EXPECT_TRUE(*fromFile == *fromText);
  EXPECT_EQ(fromFile->get("items").array()[2].str(), "\xf0\x9f\x98\x80 grin");

  // An error far into the file names the file, its line and its column.
  std::string broken = text.substr(0, text.size() - 1) + ",\n  \"oops\" 1}";
  auto refused = readJSONAny(dir.write("broken.json", broken));
  ASSERT_FALSE(refused);
  size_t lines = static_cast<size_t>(std::count(broken.begin(), broken.end(), '\n')) + 1;
  EXPECT_EQ(refused.error().message, dir.file("broken.json") + ": invalid JSON at line " +
                                         std::to_string(lines) +
                                         ", column 10: expected ':' after an object key");
  // Too large a file is refused with the size message, not a syntax error.
  auto tooLarge = readJSONAny(path, 1000);
  ASSERT_FALSE(tooLarge);
  EXPECT_NE(tooLarge.error().message.find("exceeds 1000 bytes"), std::string::npos)
      << tooLarge.error().message;
}

TEST(JsonFiles, StringsLongerThanTheWindowReadWhole) {
  // Texts of many windows, plain or with escapes and multi-byte characters
  // throughout, read from a file as from memory; their compact text (past
  // the size written into an exactly sized text) and the streamed writer
  // give the same bytes.
  const std::string units[] = {"word ", "\\n", "\\\"", "\xc3\xa9", "\\u2014"};
  for (size_t unit = 0; unit < std::size(units); ++unit) {
    SCOPED_TRACE(unit);
    std::string body;
    while (body.size() < (size_t{3} << 20)) body += unit == 0 ? units[0] : "ab " + units[unit];
    std::string text = "{\"body\": \"" + body + "\", \"n\": [1, \"x\"]}";
    testing::TempDir dir;
    auto fromFile = readJSONAny(dir.write("long.json", text));
    ASSERT_TRUE(fromFile) << fromFile.error().message;
    auto fromText = parseJSON(text);
    ASSERT_TRUE(fromText) << fromText.error().message;
    EXPECT_TRUE(*fromFile == *fromText);
    std::string compact = toJSONCompactText(*fromFile);
    std::ostringstream streamed;
    writeJSONCompact(streamed, *fromFile);
    EXPECT_EQ(compact + "\n", streamed.str());
    EXPECT_EQ(toJSONCompact(*fromFile), streamed.str());
    auto again = parseJSON(compact);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(*again == *fromFile);
  }
}

TEST(JsonValue, TextBlocksGatherPiecesIntoOneValue) {
  struct Case {
    std::vector<std::string> pieces;
  };
  const Case cases[] = {{{}},
                        {{"", ""}},
                        {{"short"}},
                        {{"fourteen bytes"}},
                        {{"fifteen", " bytes!!"}},
                        {{std::string(300, 'a'), std::string(70000, 'b'), "c"}}};
  for (const Case& c : cases) {
    std::string whole;
    TextBlock block;
    for (const std::string& piece : c.pieces) {
      block.append(piece);
      whole += piece;
    }
    SCOPED_TRACE(whole.size());
    EXPECT_EQ(block.size(), whole.size());
    Value value = block.take();
    ASSERT_TRUE(value.isString());
    EXPECT_EQ(value.str(), whole);
    EXPECT_TRUE(block.empty());
    Value copy = value;
    EXPECT_EQ(copy, Value(whole));
    block.append("reused after take, long enough to live apart");
    EXPECT_EQ(block.take().str(), "reused after take, long enough to live apart");
  }
}

TEST(JsonFiles, ReadJSONMapRequiresAnObject) {
  testing::ScopedSystem system;
  testing::TempDir dir;
  std::string list = dir.write("list.json", "[1, 2]");
  auto result = readJSONMap(list);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, list + " must contain a JSON object");
  auto missing = readJSONAny(dir.file("missing.json"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("No such file"), std::string::npos)
      << missing.error().message;
  dir.write("obj.json", "{\"k\": \"v\"}");
  system.setEnv("TIDEWIRE_WORKDIR", dir.path());
  auto relative = readJSONMap("obj.json");
  ASSERT_TRUE(relative) << relative.error().message;
  EXPECT_EQ(relative->get("k").str(), "v");
}

TEST(JsonValue, TextsOfEverySizeSurviveCopiesAndMoves) {
  // Texts up to 14 bytes live inside the value, longer ones apart from it.
  for (size_t size : {0u, 1u, 14u, 15u, 16u, 300u}) {
    std::string text(size, 'x');
    if (size > 0) text[size / 2] = '\0';
    SCOPED_TRACE(size);
    Value original(text);
    ASSERT_TRUE(original.isString());
    EXPECT_EQ(original.str(), text);

    Value copy(original);
    EXPECT_EQ(copy, original);
    Value assigned("a text long enough to live apart from its value");
    assigned = copy;
    EXPECT_EQ(assigned.str(), text);
    const Value& alias = assigned;
    assigned = alias;
    EXPECT_EQ(assigned.str(), text);

    Value moved(std::move(copy));
    EXPECT_TRUE(copy.isNull());
    EXPECT_EQ(moved.str(), text);
    Value target = Value::emptyArray();
    target = std::move(moved);
    EXPECT_TRUE(moved.isNull());
    EXPECT_EQ(target.str(), text);
    EXPECT_EQ(original.str(), text);
  }
}

TEST(JsonValue, EveryKindMovesIntoEveryKind) {
  // Objects move as objects, everything else as plain bytes: each kind moved
  // into each kind (null, plain or owning) arrives whole and leaves null.
  auto kinds = [] {
    Value record = Value::record();
    record["z"] = 1;
    record["a"] = "a text longer than fourteen bytes";
    return std::vector<Value>{Value(),
                              Value(true),
                              Value(-7),
                              Value(2.5),
                              Value("short"),
                              Value("a text longer than fourteen bytes"),
                              *parseJSON(R"([1, {"k": "v"}, "x"])"),
                              *parseJSON(R"({"b": [1, 2], "a": {"c": null}})"),
                              record};
  };
  const std::vector<Value> expected = kinds();
  for (size_t from = 0; from < expected.size(); ++from) {
    for (size_t into = 0; into < expected.size(); ++into) {
      SCOPED_TRACE(toJSONCompact(expected[from]) + " into " + toJSONCompact(expected[into]));
      std::vector<Value> sources = kinds(), targets = kinds();
      targets[into] = std::move(sources[from]);
      EXPECT_EQ(toJSONCompact(targets[into]), toJSONCompact(expected[from]));
      EXPECT_TRUE(sources[from].isNull());
    }
    std::vector<Value> values = kinds();
    Value constructed(std::move(values[from]));
    EXPECT_EQ(toJSONCompact(constructed), toJSONCompact(expected[from]));
    EXPECT_TRUE(values[from].isNull());
    Value& self = constructed;
    constructed = std::move(self);
    EXPECT_EQ(toJSONCompact(constructed), toJSONCompact(expected[from]));
  }
}

TEST(JsonValue, TakesOverAPartOfItself) {
  Value value = *parseJSON(R"({"inner": {"list": [1, "a text longer than fourteen bytes"]}})");
  value = std::move(value["inner"]);
  EXPECT_EQ(toJSONCompact(value), "{\"list\":[1,\"a text longer than fourteen bytes\"]}\n");
  value = std::move(value["list"].array()[1]);
  EXPECT_EQ(value.str(), "a text longer than fourteen bytes");

  Object object = parseJSON(R"({"a": {"b": 1}})")->object();
  object = std::move(object["a"].object());
  EXPECT_EQ(object.size(), 1u);
  EXPECT_EQ(object.find("b")->number(), 1.0);
}

TEST(JsonValue, KindsStayApartAndWrongAccessThrows) {
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_EQ(Value(1).number(), 1.0);
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_EQ(Value(std::vector<std::string>{"a", "b"}), *parseJSON(R"(["a","b"])"));
  EXPECT_THROW(Value(1).str(), std::logic_error);
  EXPECT_THROW(Value("x").array(), std::logic_error);
  EXPECT_THROW(Value().object(), std::logic_error);
  EXPECT_THROW(Value(true).number(), std::logic_error);
}

TEST(JsonObject, EditsMatchASortedMap) {
  std::mt19937 random(7);
  Object object;
  std::map<std::string, int> model;
  for (int step = 0; step < 4000; ++step) {
    std::string key = "k" + std::to_string(random() % 60);
    switch (random() % 4) {
      case 0:
        EXPECT_EQ(object.erase(key), model.erase(key) == 1);
        break;
      case 1: {
        Object copy(object);  // copies stay equal and independent
        EXPECT_EQ(copy, object);
        copy[key] = -1;
        object = std::move(copy);
        model[key] = -1;
        break;
      }
      default:
        object[key] = step;
        model[key] = step;
    }
    ASSERT_EQ(object.size(), model.size());
  }
  auto expected = model.begin();
  for (const auto& [key, value] : object) {
    EXPECT_EQ(key.str(), expected->first);
    EXPECT_EQ(value.integer(), expected->second);
    ++expected;
  }

  Object ordered = Object::ordered();
  for (const char* key : {"zeta", "alpha", "mid", "beta"}) ordered[key] = key;
  ordered.erase("alpha");
  ordered["omega"] = 1;
  std::vector<std::string> keys;
  for (const auto& member : ordered) keys.push_back(member.first.str());
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "mid", "beta", "omega"}));
}

TEST(Coercions, StringValue) {
  EXPECT_EQ(stringValue(Value()), "");
  EXPECT_EQ(stringValue(Value(2.0)), "2");
  EXPECT_EQ(stringValue(Value(1e6)), "1e+06");
  EXPECT_EQ(stringValue(Value(int64_t{1000000})), "1000000");
  EXPECT_EQ(stringValue(Value(true)), "true");
  EXPECT_EQ(stringValue(Value("  padded \n")), "padded");
  auto list = parseJSON(R"([1, "a", null, {"k": 2}])");
  EXPECT_EQ(stringValue(*list), "[1 a <nil> map[k:2]]");
}

TEST(Coercions, NumberValue) {
  struct Case {
    Value in;
    double value;
    bool ok;
  };
  const Case cases[] = {
      {Value(" 5"), 0, false},
      {Value("5e2"), 500, true},
      {Value(true), 0, false},
      {Value(), 0, false},
      {Value(int64_t{7}), 7, true},
      {Value(2.5), 2.5, true},
      {Value("1e400"), 0, false},
      {Value("abc"), 0, false},
      {Value("-0.25"), -0.25, true},
      {Value("0x10"), 0, false},
      {Value(""), 0, false},
      {Value(Array{}), 0, false},
      // Non-finite numbers would poison every computation they reach.
      {Value("NaN"), 0, false},
      {Value("inf"), 0, false},
      {Value("-Infinity"), 0, false},
      {Value(std::nan("")), 0, false},
      {Value(-HUGE_VAL), 0, false},
  };
  for (const auto& c : cases) {
    auto got = numberValue(c.in);
    EXPECT_EQ(got.ok, c.ok) << toJSONCompact(c.in);
    if (c.ok) {
      EXPECT_EQ(got.value, c.value) << toJSONCompact(c.in);
    }
  }
}

TEST(Coercions, Truthy) {
  EXPECT_TRUE(truthy(Value("YES"), false));
  EXPECT_TRUE(truthy(Value("1"), false));
  EXPECT_TRUE(truthy(Value("True"), false));
  EXPECT_FALSE(truthy(Value("on"), true));
  EXPECT_TRUE(truthy(Value(1.0), true));
  EXPECT_FALSE(truthy(Value(1.0), false));
  EXPECT_TRUE(truthy(Value(""), true));
  EXPECT_FALSE(truthy(Value(false), true));
  EXPECT_TRUE(truthy(Value(), true));
}

TEST(Coercions, Lists) {
  using Strings = std::vector<std::string>;
  EXPECT_EQ(stringListValue(Value("a, b;;c\n")), (Strings{"a", "b", "c"}));
  EXPECT_EQ(stringListValue(*parseJSON(R"([{"name": "Acme", "domain": "acme.com"}, " x ", ""])")),
            (Strings{"acme.com", "Acme", "x"}));
  EXPECT_EQ(stringListValue(Value(3.0)), (Strings{"3"}));
  EXPECT_EQ(stringListValue(Value()), Strings{});
  EXPECT_EQ(toStringSlice(Value(" a ")), (Strings{" a "}));
  EXPECT_EQ(toStringSlice(Value("  ")), Strings{});
  EXPECT_EQ(toStringSlice(*parseJSON(R"([" a ", 2, null, ""])")), (Strings{"a", "2"}));
  EXPECT_EQ(toStringSlice(Value(2.0)), Strings{});

  auto mixed = *parseJSON(R"([{"a": 1}, 2, {"b": 2}])");
  EXPECT_EQ(mapSlice(mixed).size(), 2u);
  EXPECT_TRUE(mapSlice(Value("x")).empty());
  EXPECT_EQ(toJSONCompact(valueOrEmptyArray(Value())), "[]\n");

  auto obj = *parseJSON(R"({"a": [], "b": "x", "c": [1], "d": "  ", "e": 0})");
  EXPECT_EQ(toJSONCompact(firstArray(obj, {"a", "b", "c"})), "[1]\n");
  EXPECT_EQ(toJSONCompact(firstArray(obj, {"a", "zz"})), "[]\n");
  EXPECT_EQ(toJSONCompact(firstAny(obj, {"zz", "d", "e", "b"})), "0\n");
  EXPECT_TRUE(firstAny(obj, {"zz", "d"}).isNull());
}

}  // namespace
}  // namespace tidewire
