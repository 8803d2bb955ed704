#include "detector/detector_matching.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/text/strings.hpp"

namespace tidewire {

namespace {

constexpr std::array<std::string_view, 93> kStopWords = {
    "about", "after", "again", "against", "also",  "and",    "are",   "because", "am",   "an",
    "as",    "at",    "been",  "being",   "but",   "can",    "could", "did",     "does", "doing",
    "for",   "be",    "by",    "do",      "go",    "he",     "if",    "in",      "is",   "it",
    "me",    "my",    "no",    "of",      "on",    "or",     "so",    "to",      "up",   "us",
    "we",    "from",  "had",   "has",     "have",  "her",    "here",  "him",     "his",  "how",
    "into",  "its",   "just",  "more",    "new",   "not",    "now",   "our",     "out",  "over",
    "per",   "said",  "say",   "says",    "she",   "should", "than",  "that",    "the",  "their",
    "them",  "then",  "there", "these",   "they",  "this",   "those", "through", "too",  "under",
    "was",   "what",  "when",  "where",   "which", "while",  "who",   "why",     "will", "with",
    "would", "you",   "your"};

/// An open-addressed table of the stop words. Every stop word is shorter
/// than eight bytes, so each is held as one number: its packed word with its
/// length in the top byte.
struct StopWordTable {
  static constexpr size_t kSlots = 256;  // more than twice the words
  static constexpr size_t kLongest = 7;
  std::array<uint64_t, kSlots> slots{};  // 0 empty

  static uint64_t key(uint64_t word, size_t size) { return word | (uint64_t{size} << 56); }
  static size_t slotOf(uint64_t key) {
    return static_cast<size_t>((key * detail::kTokenHashMul) >> 56);
  }

  /// REQUIRES: 0 < token size <= kLongest, word its packed word.
  bool hasPacked(uint64_t word, size_t size) const {
    const uint64_t k = key(word, size);
    for (size_t i = slotOf(k);; i = (i + 1) & (kSlots - 1)) {
      if (slots[i] == k) return true;
      if (slots[i] == 0) return false;
    }
  }
  bool has(std::string_view token) const {
    return !token.empty() && token.size() <= kLongest && hasPacked(detail::packedBytes(token), token.size());
  }
};

const StopWordTable& stopWords() {
  static const StopWordTable table = [] {
    StopWordTable t;
    for (std::string_view word : kStopWords) {
      if (word.empty() || word.size() > StopWordTable::kLongest) std::abort();
      const uint64_t key = StopWordTable::key(detail::packedBytes(word), word.size());
      size_t i = StopWordTable::slotOf(key);
      while (t.slots[i] != 0) i = (i + 1) & (StopWordTable::kSlots - 1);
      t.slots[i] = key;
    }
    return t;
  }();
  return table;
}

/// What matching needs from a profile, prepared once: the candidate terms
/// trimmed and lower-cased, and the match text's tokens. Kept between calls
/// for the last profile seen, since a run scores every cluster against the
/// same profile. (Matching runs on the thread that scores the run, after
/// collection; this cache is not meant to be shared across threads.)
struct PreparedProfile {
  struct Term {
    std::string text;   // trimmed, as written
    std::string lower;  // what is looked for
  };
  std::vector<Term> terms;  // topics, competitors, standing
  bool hasMatchText = false;
  std::vector<std::string> matchTokens;  // distinct
};

const PreparedProfile& prepared(const monitorProfile& profile) {
  static monitorProfile cachedFor;
  static PreparedProfile cache;
  static bool valid = false;
  if (valid && cachedFor == profile) return cache;
  cache = PreparedProfile{};
  for (const auto* list : {&profile.Topics, &profile.Competitors, &profile.Standing}) {
    for (const std::string& candidate : *list) {
      std::string term = trim(candidate);
      if (term.empty()) continue;
      std::string lower = toLower(term);
      cache.terms.push_back({std::move(term), std::move(lower)});
    }
  }
  const std::string matchText = profile.matchText();
  cache.hasMatchText = !matchText.empty();
  const AnalyzedText analyzed(matchText);
  for (size_t i = 0; i < analyzed.tokenCount(); ++i)
    cache.matchTokens.emplace_back(analyzed.token(i));
  cachedFor = profile;
  valid = true;
  return cache;
}

/// Whether a phrase occurs in a text. memmem skips ahead by byte pairs,
/// where a search for the first byte stops at each of its many occurrences.
bool holdsPhrase(std::string_view text, std::string_view phrase) {
  return memmem(text.data(), text.size(), phrase.data(), phrase.size()) != nullptr;
}

}  // namespace

std::span<const std::string_view> stopWordList() {
  return kStopWords;
}

bool isStopWord(std::string_view token) {
  return stopWords().has(token);
}

TokenSet tokens(std::string_view text) {
  TokenSet out;
  const std::string lower = toLower(text);
  forEachToken(lower, [&](std::string_view token) {
    if (!isStopWord(token) && out.find(token) == out.end()) out.emplace(token);
  });
  return out;
}

double jaccardSets(const TokenSet& a, const TokenSet& b) {
  if (a.empty() || b.empty()) return 0;
  size_t shared = 0;
  for (const std::string& token : b) shared += a.count(token);
  return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

double jaccard(std::string_view a, std::string_view b) {
  const AnalyzedText first(a);
  const AnalyzedText second(b);
  if (first.tokenCount() == 0 || second.tokenCount() == 0) return 0;
  size_t shared = 0;
  for (size_t i = 0; i < first.tokenCount(); ++i) shared += second.hasToken(first.token(i)) ? 1 : 0;
  return static_cast<double>(shared) /
         static_cast<double>(first.tokenCount() + second.tokenCount() - shared);
}

AnalyzedText::AnalyzedText(std::string_view text) : lower_(toLower(text)) {
  // A table of at least twice the distinct tokens, grown as they come; most
  // texts hold fewer distinct tokens than a tenth of their bytes.
  size_t capacity = 32;
  while (capacity < lower_.size() / 4) capacity *= 2;
  slots_.assign(capacity, 0);
  spans_.reserve(capacity / 2);
  const StopWordTable& stop = stopWords();
  const char* const data = lower_.data();
  const size_t size = lower_.size();
  forEachToken(lower_, [&](std::string_view token) {
    if (token.size() > 8) {
      add(token, TokenHash{}(token));
      return;
    }
    // Up to eight bytes: the packed word gives the stop-word test and the hash.
    const size_t offset = static_cast<size_t>(token.data() - data);
    uint64_t word;
    if (offset + 8 <= size) {
      std::memcpy(&word, token.data(), 8);
      if (token.size() < 8) word &= (uint64_t{1} << (8 * token.size())) - 1;
    } else {
      word = detail::packedBytes(token);
    }
    if (token.size() <= StopWordTable::kLongest && stop.hasPacked(word, token.size())) return;
    add(token,
        detail::tokenHashFinish(detail::tokenHashStep(token.size() * detail::kTokenHashMul, word)));
  });
}

void AnalyzedText::add(std::string_view token, size_t hash) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots_[i] == 0) {
      spans_.push_back({static_cast<uint32_t>(token.data() - lower_.data()),
                        static_cast<uint32_t>(token.size()), hash});
      slots_[i] = static_cast<uint32_t>(spans_.size());
      if (spans_.size() * 2 > slots_.size()) grow();
      return;
    }
    if (sameToken(spans_[slots_[i] - 1], token, hash)) return;
  }
}

void AnalyzedText::grow() {
  slots_.assign(slots_.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (size_t k = 0; k < spans_.size(); ++k) {
    size_t i = spans_[k].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(k + 1);
  }
}

bool AnalyzedText::hasToken(std::string_view token) const {
  return hasToken(token, TokenHash{}(token));
}

AnalyzedText analyzeText(std::string_view text) {
  return AnalyzedText(text);
}

bool termMatches(std::string_view term, std::string_view lowerText, const TokenSet& tokens) {
  if (term.find(' ') != std::string_view::npos) return holdsPhrase(lowerText, term);
  return tokens.find(term) != tokens.end();
}

bool termMatches(std::string_view term, const AnalyzedText& text) {
  return termMatches(PreparedTerm(term), text);
}

PreparedTerm::PreparedTerm(std::string_view lowerTerm)
    : text(lowerTerm),
      phrase(lowerTerm.find(' ') != std::string_view::npos),
      hash(TokenHash{}(lowerTerm)) {}

bool termMatches(const PreparedTerm& term, const AnalyzedText& text) {
  if (term.phrase) return holdsPhrase(text.lower(), term.text);
  return text.hasToken(term.text, term.hash);
}

ProfileMatch matchProfile(const AnalyzedText& text, const monitorProfile& profile) {
  const PreparedProfile& p = prepared(profile);
  ProfileMatch out;
  for (const PreparedProfile::Term& term : p.terms) {
    if (out.terms.size() >= kMaxProfileMatches) break;
    if (!termMatches(term.lower, text)) continue;
    if (std::find(out.terms.begin(), out.terms.end(), term.text) != out.terms.end()) continue;
    out.terms.push_back(term.text);
  }
  if (!p.hasMatchText) {
    out.score = 0.4;
    return out;
  }
  double similarity = 0;
  if (!p.matchTokens.empty() && text.tokenCount() > 0) {
    size_t shared = 0;
    for (const std::string& token : p.matchTokens) shared += text.hasToken(token) ? 1 : 0;
    similarity = static_cast<double>(shared) /
                 static_cast<double>(p.matchTokens.size() + text.tokenCount() - shared);
  }
  const double bonus = std::min(0.4, 0.08 * static_cast<double>(out.terms.size()));
  out.score = std::min(1.0, similarity + bonus);
  return out;
}

std::vector<std::string> profileMatches(std::string_view text, const monitorProfile& profile) {
  return matchProfile(analyzeText(text), profile).terms;
}

std::vector<std::string> profileMatches(const AnalyzedText& text, const monitorProfile& profile) {
  return matchProfile(text, profile).terms;
}

double profileMatchScore(std::string_view text, const monitorProfile& profile) {
  return matchProfile(analyzeText(text), profile).score;
}

double profileMatchScore(const AnalyzedText& text, const monitorProfile& profile) {
  return matchProfile(text, profile).score;
}

}  // namespace tidewire
