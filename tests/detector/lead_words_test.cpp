#include "detector/detector_lead_words.hpp"

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/strings.hpp"

namespace tidewire {
namespace {

// "kit" twice: a word listed again adds its tags.
const std::initializer_list<LeadWords::Entry> kWords = {
    {"kit", 1}, {"best", 2}, {"be", 4}, {"we", 8}, {"a_b", 16}, {"x9", 32}, {"kit", 64}};

LeadWords leadWords() {
  return LeadWords(kWords);
}

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// The straightforward form: split the (lower-cased) text into runs of
/// ASCII word bytes and test each run's start against every word.
uint32_t reference(std::string_view text) {
  uint32_t tags = 0;
  for (size_t i = 0; i < text.size();) {
    if (!isWordByte(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && isWordByte(text[end])) ++end;
    const std::string_view run = text.substr(i, end - i);
    for (const LeadWords::Entry& w : kWords) {
      if (startsWith(run, w.word)) tags |= w.tags;
    }
    i = end;
  }
  return tags;
}

TEST(LeadWords, AgreesWithSplittingTheLowerCaseText) {
  const LeadWords words = leadWords();
  const std::vector<std::string> cases = {
      "",
      "kit",
      "ki",
      "KIT",
      "Bestseller",
      "be",
      "b",
      "the best",
      "_best 9best x9 x",
      "a_b a-b a_ba",
      "webest",
      "we-best",
      "kit,best;we",
      "na\u00efvebest",  // a letter without ASCII lower case separates
      "\u212Ait",        // KELVIN SIGN lowers to "k"
      "x\u212Ait",       // ... and then runs on from "x"
      "\u0130",          // "İ" lowers to "i"
      "w\u0130e",
      "best\xffkit",     // an invalid byte is U+FFFD: a separator
      "we\xe2\x84",      // a character cut short at the end
      "\xe2\x84\xaait",  // the KELVIN SIGN's bytes spelled out
      "\xc3",
      "KIT\u2019s BEST\u2014WE",  // typographic punctuation
      "\u00c9best \u00e9BEST",
      std::string("be\0st", 5),
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(words.scanLowered(text), reference(toLower(text))) << "lowered: " << text;
    // As it stands, an upper-case letter is a word byte no word matches.
    EXPECT_EQ(words.scanExact(text), reference(text)) << "exact: " << text;
  }
}

TEST(LeadWords, AgreesWithSplittingOnMixedText) {
  // Random texts over pieces chosen to make and break runs.
  const std::vector<std::string> pieces = {
      "k", "i", "t", "b", "e",      "s",      "w",      "a",    "_",      "x",    "9",
      "K", "E", " ", "-", "\u212A", "\u0130", "\u00e9", "\xff", "\u2019", "\xe2", "."};
  const LeadWords words = leadWords();
  std::mt19937 random(20240501);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t length = random() % 12;
    for (size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    ASSERT_EQ(words.scanLowered(text), reference(toLower(text))) << "lowered: " << text;
    ASSERT_EQ(words.scanExact(text), reference(text)) << "exact: " << text;
  }
}

}  // namespace
}  // namespace tidewire
