#include "base/text/strings.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "base/text/quote.hpp"
#include "base/text/utf8.hpp"

namespace tidewire {
namespace {

using Strings = std::vector<std::string>;

TEST(Text, SplitFieldsAndDedupe) {
  EXPECT_EQ(splitFields("a,,b\n c;d"), (Strings{"a", "b", "c;d"}));
  EXPECT_EQ(dedupeStrings({" Acme", "acme ", "ACME", "", "Beta"}), (Strings{"Acme", "Beta"}));
  EXPECT_EQ(trim("\xc2\xa0 x \xe3\x80\x80"), "x");
  EXPECT_EQ(toLower("ÉCOLE Straße"), "école straße");
  EXPECT_EQ(runeCount("héllo"), 5u);
  EXPECT_EQ(quoteGo("a\"b\\c\n\x01é"), "\"a\\\"b\\\\c\\n\\x01é\"");
}

TEST(Text, LowerCaseMixedAndInvalidText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"Plain ASCII Title", "plain ascii title"},
      {"Roasters \xe2\x80\x98Weigh\xe2\x80\x99 Prices \xe2\x80\x94 NOW",
       "roasters \xe2\x80\x98weigh\xe2\x80\x99 prices \xe2\x80\x94 now"},
      {"\xc3\x89"
       "COLE",
       "\xc3\xa9"
       "cole"},
      {"X\xce\xa3\xd0\x96Y", "x\xcf\x83\xd0\xb6y"},
      // A lower case of another length, and characters without one.
      {"\xc4\xb0stanbul", "istanbul"},
      {"A\xf0\x9f\x98\x80Z", "a\xf0\x9f\x98\x80z"},
      {"A\xf0\x90\x90\x80Z", "a\xf0\x90\x90\xa8z"},
      // Invalid bytes become U+FFFD, one for each byte that starts no character.
      {"A\x80Z", "a\xef\xbf\xbdz"},
      {"A\xff", "a\xef\xbf\xbd"},
      {"\xc3", "\xef\xbf\xbd"},
      {"A\xe2\x80Z", "a\xef\xbf\xbd\xef\xbf\xbdz"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xef\xbf\xbd"
       "A",
       "\xef\xbf\xbd"
       "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(toLower(c.in), c.out) << quoteGo(c.in);

  // Every ASCII byte at every offset of a long text, with and without a
  // non-ASCII character after it.
  std::string ascii;
  std::string lowered;
  for (int shift = 0; shift < 8; ++shift) {
    for (int c = 0; c < 128; ++c) {
      ascii += static_cast<char>((c + shift) % 128);
      lowered += static_cast<char>(std::tolower((c + shift) % 128));
    }
  }
  EXPECT_EQ(toLower(ascii), lowered);
  EXPECT_EQ(asciiLower(ascii), lowered);
  EXPECT_EQ(toLower(ascii + "\xc3\x89" + ascii), lowered + "\xc3\xa9" + lowered);
}

TEST(Text, ReplaceAllNeverSearchesAReplacementAgain) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* want;
  };
  const Case cases[] = {
      {"a-b-c", "-", "+", "a+b+c"},
      {"aaa", "a", "aa", "aaaaaa"},  // the replacement holds the pattern: no endless growth
      {"token=s3cret&x=s3cret", "s3cret", "***", "token=***&x=***"},
      {"abc", "", "x", "abc"},  // an empty pattern replaces nothing
      {"", "a", "b", ""},
      {"abab", "ab", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.want) << c.text << " / " << c.from;
  }
}

TEST(Text, TrimJudgesBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0\xe2\x80\x83x\xe2\x80\xa8\xc2\x85", "x"},
      {"\xe2\x80\x99x\xe2\x80\x99", "\xe2\x80\x99x\xe2\x80\x99"},
      // Invalid bytes are not white space and stay as they are.
      {" \x80x\xff ", "\x80x\xff"},
      {"x \xe2\x80", "x \xe2\x80"},
      {"\xa0 x", "\xa0 x"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << quoteGo(c.in);
}

TEST(TrimmedView, TrimsBothEndsAndAllocatesOnlyForUnicodeEdges) {
  struct Case {
    std::string input;
    std::string want;
    bool intoScratch;  // the result lives in scratch rather than in the input
  };
  const Case cases[] = {
      {"", "", false},
      {"plain", "plain", false},
      {" \t\n\v\f\r padded \r\n", "padded", false},
      {"  inner  blanks stay  ", "inner  blanks stay", false},
      {"\xc2\xa0non-breaking\xc2\xa0", "non-breaking", true},
      {"caf\xc3\xa9", "caf\xc3\xa9", true},  // a Unicode edge that is no space
      {"\xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string scratch;
    std::string_view got = trimmedView(c.input, scratch);
    EXPECT_EQ(got, c.want);
    const bool inScratch = !got.empty() && got.data() == scratch.data();
    EXPECT_EQ(inScratch, c.intoScratch);
  }
}

}  // namespace
}  // namespace tidewire
