// Readers of signal records that come back from an agent as loose JSON:
// the short signal summary the pipeline steps list, the story size band and
// its order, the decay bucket, and the URL comparison key. Every field may
// be missing or of the wrong kind; the readers never fail.
#pragma once

#include <string>
#include <string_view>

#include "base/json/json.hpp"

namespace tidewire {

/// Position of a story size band in "unknown" < "low" < "moderate" < "high"
/// < "major"; any other name counts as 0.
int storySizeBandOrder(std::string_view band);

/// Whether the name is one of the five story size bands.
bool isStorySizeBand(std::string_view band);

/// {"signal_id", "signal_title", "sources" ([] when absent), "routing" ({}
/// when absent), "evidence_urls" (first five non-empty evidence URLs, null
/// when none)}.
Value summarySignal(const Value& signal);

/// "story_size"."band" lower-cased when set, else the band of the signal's
/// story size score ("unknown" when it has none).
std::string signalStorySizeBandValue(const Value& signal);

/// "features"."decay_bucket" lower-cased; "" when absent.
std::string signalDecayBucket(const Value& signal);

/// A key under which two spellings of one URL compare equal: scheme and
/// host lower-cased, fragment, trailing slashes and tracking parameters
/// dropped, remaining parameters sorted. A text without a host keys as
/// itself lower-cased without trailing slashes; "" for a blank text.
std::string normalizedURLKey(std::string_view url);

}  // namespace tidewire
