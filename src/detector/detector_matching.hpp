// Story text matching: the tokenizer and token-set similarity that
// clustering, profile matching, the major-news score and relevance checks
// share; whole-term matching against an analysed text; and the matching of
// texts against a monitor profile (its terms found, and a match score).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "detector/detector_profile.hpp"

namespace tidewire {

/// At most this many profile terms are reported per text.
inline constexpr size_t kMaxProfileMatches = 12;

namespace detail {
inline constexpr uint64_t kTokenHashMul = 0x9E3779B97F4A7C15ULL;
/// Folds the next eight bytes (zero padded) of a token into its hash.
inline uint64_t tokenHashStep(uint64_t h, uint64_t word) {
  h = (h ^ word) * kTokenHashMul;
  return h ^ (h >> 29);
}
inline size_t tokenHashFinish(uint64_t h) {
  return static_cast<size_t>(h ^ (h >> 32));
}
/// A text of at most eight bytes as one number, zero padded, the first byte
/// lowest (as TokenHash reads it): two overlapping loads, or byte by byte
/// below four.
inline uint64_t packedBytes(std::string_view s) {
  if (s.size() >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, s.data(), 4);
    std::memcpy(&tail, s.data() + s.size() - 4, 4);
    return head | (uint64_t{tail} << (8 * (s.size() - 4)));
  }
  uint64_t word = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    word |= uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
  }
  return word;
}
}  // namespace detail

/// Hashes and compares std::string and std::string_view alike, so token
/// sets can be probed without building strings. Tokens are short: eight
/// bytes at a time, multiplied and folded. For texts of at most eight bytes
/// the hash is one-to-one among texts of the same length.
struct TokenHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    uint64_t h = s.size() * detail::kTokenHashMul;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      h = detail::tokenHashStep(h, word);
    }
    if (i < s.size()) {
      uint64_t word = 0;
      std::memcpy(&word, s.data() + i, s.size() - i);
      h = detail::tokenHashStep(h, word);
    }
    return detail::tokenHashFinish(h);
  }
};
using TokenSet = std::unordered_set<std::string, TokenHash, std::equal_to<>>;

/// The distinct tokens of a text less the stop words. A token is a lower-case
/// ASCII letter or digit followed by one or more letters, digits or "+._-".
TokenSet tokens(std::string_view text);

/// Calls visit(token) for every token of an already lower-cased text, in
/// order, stop words included and duplicates repeated.
template <typename Visit>
void forEachToken(std::string_view lowerText, Visit&& visit);

/// Whether a lower-case token is one of the stop words.
bool isStopWord(std::string_view token);
/// Every stop word, for tokenizers of their own.
std::span<const std::string_view> stopWordList();

/// |A and B| / |A or B| of two token sets; 0 when either is empty.
double jaccardSets(const TokenSet& a, const TokenSet& b);
/// jaccardSets of the two texts' token sets.
double jaccard(std::string_view a, std::string_view b);

/// A text lower-cased and tokenized once, for repeated term checks: its
/// distinct tokens (stop words dropped) as spans of the lower-case text, with
/// an open-addressed index for membership.
class AnalyzedText {
 public:
  explicit AnalyzedText(std::string_view text);

  const std::string& lower() const { return lower_; }
  size_t tokenCount() const { return spans_.size(); }
  /// The i-th distinct token, in order of first occurrence.
  std::string_view token(size_t i) const {
    return std::string_view(lower_).substr(spans_[i].offset, spans_[i].length);
  }
  bool hasToken(std::string_view token) const;
  /// hasToken with the token's TokenHash already known.
  bool hasToken(std::string_view token, size_t hash) const;

 private:
  struct Span {
    uint32_t offset;
    uint32_t length;
    size_t hash;  // TokenHash
  };
  bool sameToken(const Span& span, std::string_view token, size_t hash) const;
  void add(std::string_view token, size_t hash);
  void grow();

  std::string lower_;
  std::vector<Span> spans_;      // distinct tokens, in order of first occurrence
  std::vector<uint32_t> slots_;  // power-of-two table: span index + 1, 0 empty
};
AnalyzedText analyzeText(std::string_view text);

inline bool AnalyzedText::sameToken(const Span& span, std::string_view token, size_t hash) const {
  // The hash is one-to-one among tokens of up to eight bytes of one length.
  if (span.hash != hash || span.length != token.size()) return false;
  return token.size() <= 8 ||
         std::memcmp(lower_.data() + span.offset, token.data(), token.size()) == 0;
}

inline bool AnalyzedText::hasToken(std::string_view token, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots_[i] == 0) return false;
    if (sameToken(spans_[slots_[i] - 1], token, hash)) return true;
  }
}

/// Whether a lower-case term occurs in a text: a term with a space as a
/// substring of the lower-case text, any other term as a whole token.
bool termMatches(std::string_view term, std::string_view lowerText, const TokenSet& tokens);
bool termMatches(std::string_view term, const AnalyzedText& text);

/// A fixed lower-case term prepared for termMatches against many texts.
struct PreparedTerm {
  explicit PreparedTerm(std::string_view lowerTerm);
  std::string_view text;
  bool phrase;  // holds a space: looked for as a substring
  size_t hash;  // TokenHash of text
};
bool termMatches(const PreparedTerm& term, const AnalyzedText& text);

/// The profile's topics, competitors and standing entries (trimmed, in their
/// own case, each distinct text once) found in the text; at most 12.
std::vector<std::string> profileMatches(std::string_view text, const monitorProfile& profile);
std::vector<std::string> profileMatches(const AnalyzedText& text, const monitorProfile& profile);

/// Similarity of the text to the profile's match text plus 0.08 per matched
/// term (bonus capped at 0.4), at most 1; 0.4 for a profile without match text.
double profileMatchScore(std::string_view text, const monitorProfile& profile);
double profileMatchScore(const AnalyzedText& text, const monitorProfile& profile);

/// profileMatches and profileMatchScore of one text in one pass.
struct ProfileMatch {
  std::vector<std::string> terms;
  double score = 0;
};
ProfileMatch matchProfile(const AnalyzedText& text, const monitorProfile& profile);

// ---- Implementation of the template above -----------------------------------

namespace detail {
inline constexpr uint8_t kTokenStart = 1;  // a-z, 0-9
inline constexpr uint8_t kTokenChar = 2;   // a-z, 0-9, "+._-"
inline constexpr std::array<uint8_t, 256> kTokenClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = kTokenStart | kTokenChar;
  for (int c = '0'; c <= '9'; ++c) classes[c] = kTokenStart | kTokenChar;
  for (char c : {'+', '.', '_', '-'}) classes[static_cast<unsigned char>(c)] = kTokenChar;
  return classes;
}();
inline bool isTokenStart(char c) {
  return (kTokenClasses[static_cast<unsigned char>(c)] & kTokenStart) != 0;
}
inline bool isTokenChar(char c) {
  return (kTokenClasses[static_cast<unsigned char>(c)] & kTokenChar) != 0;
}
}  // namespace detail

template <typename Visit>
void forEachToken(std::string_view lowerText, Visit&& visit) {
  const char* const begin = lowerText.data();
  const char* const end = begin + lowerText.size();
  const char* at = begin;
  while (true) {
    while (at != end && !detail::isTokenStart(*at)) ++at;
    if (at == end) return;
    const char* stop = at + 1;
    while (stop != end && detail::isTokenChar(*stop)) ++stop;
    // A lone start character is no token; what follows it is no token
    // character, so the search goes on past it.
    if (stop - at >= 2) visit(std::string_view(at, static_cast<size_t>(stop - at)));
    at = stop;
  }
}

}  // namespace tidewire
