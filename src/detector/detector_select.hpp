// Signal selection: ranks scored signal records by queue priority, drops
// records that repeat an identifier or evidence URL of a better one, and cuts
// the queue by mechanical floors (default) or per-lane caps, up to a limit.
// Records are read loosely: only "id", "routing", "mechanical_scores" and the
// evidence URLs matter.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"

namespace tidewire {

/// Per-lane output caps (lane name -> cap of at least 0).
using LaneCaps = std::map<std::string, int64_t>;

/// "lane=n,lane=n": nullopt for a blank text; otherwise the valid pieces
/// (negative caps read as 0, later pieces win), possibly none.
std::optional<LaneCaps> parseLaneCaps(std::string_view text);

/// The caps as a JSON object (lane -> integer).
Value laneCapsValue(const LaneCaps& caps);

/// "routing"."queue_priority" as a number; {0, false} when missing.
NumberResult queuePriority(const Value& record);

/// "routing"."lane", or "unknown" when empty.
std::string signalLaneValue(const Value& record);

/// The non-empty "url" texts of the record's "evidence" objects, in order.
std::vector<std::string> evidenceURLs(const Value& record);

/// Stable sort by queue priority, highest first; the input is not changed.
Array sortSignalsByQueue(const Array& records);

/// Keeps, in order, the records that repeat neither an identifier nor an
/// evidence URL of an earlier kept record.
Array dedupeSignalsByURL(const Array& records);

/// Floor mode: the priority floor is met, or the record is "major_news" with
/// a major-news score at the major-news floor, or it passes the large-story
/// recall.
bool passesSelectionFloor(const Value& record, double minQueuePriority, double minMajorNews);

/// The emitted queue, highest priority first. Without caps (floor mode)
/// nullopt when no record passes; with caps an empty list at least.
/// A limit of 0 or less means no limit.
std::optional<Array> selectSignals(const Array& records, int64_t limit,
                                   const std::optional<LaneCaps>& caps, double minQueuePriority,
                                   double minMajorNews);
/// selectSignals as positions in `records`, in the emitted order.
std::optional<std::vector<size_t>> selectSignalIndexes(const Array& records, int64_t limit,
                                                       const std::optional<LaneCaps>& caps,
                                                       double minQueuePriority,
                                                       double minMajorNews);

/// Lane name -> number of records in it ("unknown" for records without one).
Value countByLanes(const Array& records);
Value countByLanes(const ObjectRefs& records);

}  // namespace tidewire
