#include "detector/detector_matching.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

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

/// An open-addressed table of the stop words, probed with the token hash.
struct StopWordTable {
  static constexpr size_t kSlots = 256;  // more than twice the words
  std::array<std::string_view, kSlots> slots{};
  size_t longest = 0;

  bool has(std::string_view token, size_t hash) const {
    if (token.size() > longest) return false;
    for (size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      if (slots[i].empty()) return false;
      if (slots[i] == token) return true;
    }
  }
};

const StopWordTable& stopWords() {
  static const StopWordTable table = [] {
    StopWordTable t;
    for (std::string_view word : kStopWords) {
      size_t i = TokenHash{}(word) & (StopWordTable::kSlots - 1);
      while (!t.slots[i].empty()) i = (i + 1) & (StopWordTable::kSlots - 1);
      t.slots[i] = word;
      t.longest = std::max(t.longest, word.size());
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

}  // namespace

std::span<const std::string_view> stopWordList() {
  return kStopWords;
}

bool isStopWord(std::string_view token) {
  return stopWords().has(token, TokenHash{}(token));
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
  size_t capacity = 16;
  while (capacity < lower_.size() / 2) capacity *= 2;  // at most one token per two bytes
  slots_.assign(capacity, 0);
  const StopWordTable& stop = stopWords();
  forEachToken(lower_, [&](std::string_view token) {
    const size_t hash = TokenHash{}(token);
    if (stop.has(token, hash)) return;
    for (size_t i = hash & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
      if (slots_[i] == 0) {
        spans_.emplace_back(static_cast<uint32_t>(token.data() - lower_.data()),
                            static_cast<uint32_t>(token.size()));
        slots_[i] = static_cast<uint32_t>(spans_.size());
        return;
      }
      if (this->token(slots_[i] - 1) == token) return;
    }
  });
}

bool AnalyzedText::hasToken(std::string_view token) const {
  return hasToken(token, TokenHash{}(token));
}

bool AnalyzedText::hasToken(std::string_view token, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  const size_t start = hash & mask;
  for (size_t i = start;; i = (i + 1) & mask) {
    if (slots_[i] == 0) return false;
    if (this->token(slots_[i] - 1) == token) return true;
  }
}

AnalyzedText analyzeText(std::string_view text) {
  return AnalyzedText(text);
}

bool termMatches(std::string_view term, std::string_view lowerText, const TokenSet& tokens) {
  if (term.find(' ') != std::string_view::npos) {
    return lowerText.find(term) != std::string_view::npos;
  }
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
  if (term.phrase) return text.lower().find(term.text) != std::string::npos;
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
