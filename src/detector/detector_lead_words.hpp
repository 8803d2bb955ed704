// Lead words: a quick, exact test of whether a text has an ASCII word that
// begins with one of a few fixed words. Patterns whose every match starts a
// word with a known word (as "\b(buy now|shop now)\b" starts "buy" or "shop")
// are only worth running on the texts that pass it, so the hygiene filter
// scans each text once here instead of running its patterns on every text.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tidewire {

/// A fixed set of lower-case ASCII words, each tagged with bits. A word run
/// is a maximal run of ASCII letters, digits and "_" -- what a pattern's "\b"
/// sees as a word; every other byte separates runs.
class LeadWords {
 public:
  struct Entry {
    std::string_view word;  // [a-z0-9_]+
    uint32_t tags;
  };
  explicit LeadWords(std::initializer_list<Entry> entries);

  /// The tags of the words that begin some word run of toLower(text), or'ed
  /// together; 0 when none does. Reads the text as it is, without building
  /// its lower-case form.
  uint32_t scanLowered(std::string_view text) const;
  /// The same for a text taken as it stands (upper-case letters do not match).
  uint32_t scanExact(std::string_view text) const;

 private:
  /// One transition row per state, indexed by byte.
  using Row = std::array<uint8_t, 256>;

  // States: 0 between runs, 1 in a run that no word begins, then the words'
  // prefixes; those from firstMarked_ on end a word (or, last, need a
  // non-ASCII character decoded), so the scan's loop tests one bound.
  std::vector<Row> exact_;
  std::vector<Row> lowered_;
  std::vector<uint32_t> tags_;  // by state: tags of the words that end there
  uint8_t firstMarked_ = 0;
  uint8_t decode_ = 0;
};

}  // namespace tidewire
