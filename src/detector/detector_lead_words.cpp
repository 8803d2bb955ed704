#include "detector/detector_lead_words.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/core/ascii.hpp"
#include "base/text/strings.hpp"
#include "base/text/utf8.hpp"

namespace tidewire {

namespace {

constexpr uint8_t kBetweenRuns = 0;
constexpr uint8_t kNoLeadWord = 1;

/// What a pattern's "\b" counts as a word byte.
bool isWordByte(unsigned char c) {
  return isASCIIAlnum(static_cast<char>(c)) || c == '_';
}

/// The lower case of the character at text[i], which starts with a non-ASCII
/// byte, when it is a single ASCII byte (as U+212A KELVIN SIGN lowers to
/// "k"); 0x80 otherwise. Sets width to the character's length.
unsigned char asciiLowerOfCharacter(std::string_view text, size_t i, size_t& width) {
  decodeRune(text, i, width);
  const std::string lower = toLower(text.substr(i, width));
  return lower.size() == 1 ? static_cast<unsigned char>(lower[0]) : 0x80;
}

}  // namespace

LeadWords::LeadWords(std::initializer_list<Entry> entries) {
  // A trie of the words over exact bytes, states in creation order.
  std::vector<std::array<int, 256>> trie;
  std::vector<uint32_t> tags;
  auto addState = [&] {
    std::array<int, 256> row;
    for (int c = 0; c < 256; ++c)
      row[c] = isWordByte(static_cast<unsigned char>(c)) ? kNoLeadWord : kBetweenRuns;
    trie.push_back(row);
    tags.push_back(0);
    return static_cast<int>(trie.size() - 1);
  };
  addState();  // kBetweenRuns, the root
  addState();  // kNoLeadWord
  for (const Entry& entry : entries) {
    int state = kBetweenRuns;
    for (char ch : entry.word) {
      const auto c = static_cast<unsigned char>(ch);
      if (!isWordByte(c) || (c >= 'A' && c <= 'Z')) std::abort();  // words are [a-z0-9_]+
      if (trie[state][c] == kNoLeadWord) {
        const int child = addState();
        trie[state][c] = child;
      }
      state = trie[state][c];
    }
    tags[state] |= entry.tags;
  }

  // Renumber: unmarked states first, then the word ends, then decode_.
  const int count = static_cast<int>(trie.size());
  if (count + 1 > 256) std::abort();
  std::vector<int> order(count);
  for (int s = 0; s < count; ++s) order[s] = s;
  std::stable_partition(order.begin(), order.end(), [&](int s) { return tags[s] == 0; });
  std::vector<uint8_t> number(count);
  for (int i = 0; i < count; ++i) number[order[i]] = static_cast<uint8_t>(i);
  firstMarked_ = static_cast<uint8_t>(
      std::count_if(tags.begin(), tags.end(), [](uint32_t t) { return t == 0; }));
  decode_ = static_cast<uint8_t>(count);

  exact_.resize(count);
  lowered_.resize(count);
  tags_.assign(count + 1, 0);
  for (int s = 0; s < count; ++s) {
    Row& exact = exact_[number[s]];
    Row& lowered = lowered_[number[s]];
    for (int c = 0; c < 256; ++c) exact[c] = number[trie[s][c]];
    lowered = exact;
    for (int c = 'A'; c <= 'Z'; ++c) lowered[c] = exact[c - 'A' + 'a'];
    for (int c = 0x80; c < 0x100; ++c) lowered[c] = decode_;
    tags_[number[s]] = tags[s];
  }
}

uint32_t LeadWords::scanExact(std::string_view text) const {
  const Row* table = exact_.data();
  const uint8_t firstMarked = firstMarked_;
  uint8_t state = kBetweenRuns;
  uint32_t found = 0;
  for (char c : text) {
    state = table[state][static_cast<unsigned char>(c)];
    if (state >= firstMarked) found |= tags_[state];
  }
  return found;
}

uint32_t LeadWords::scanLowered(std::string_view text) const {
  // The table and bound in locals: stores through char data could otherwise
  // alias the members and force a reload per byte.
  const Row* table = lowered_.data();
  const uint8_t firstMarked = firstMarked_;
  const char* at = text.data();
  const char* const end = at + text.size();
  uint8_t state = kBetweenRuns;
  uint32_t found = 0;
  while (at != end) {
    // Most bytes neither end a word nor start a non-ASCII character.
    uint8_t next = table[state][static_cast<unsigned char>(*at)];
    while (next < firstMarked) {
      state = next;
      if (++at == end) return found;
      next = table[state][static_cast<unsigned char>(*at)];
    }
    if (next == decode_) {
      size_t width = 1;
      const unsigned char lower =
          asciiLowerOfCharacter(text, static_cast<size_t>(at - text.data()), width);
      // Any character but an ASCII one separates runs, as every byte of its
      // lower case does.
      state = lower < 0x80 ? exact_[state][lower] : kBetweenRuns;
      at += width;
    } else {
      state = next;
      ++at;
    }
    found |= tags_[state];
  }
  return found;
}

}  // namespace tidewire
