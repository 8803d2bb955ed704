/*
 * Ranks scored signal records by "routing"."queue_priority", walks them in that order skipping any
 * that repeat a kept id or evidence URL, and cuts the walk either by selection floors or by
 * per-lane caps up to a limit. queueOrder reads each priority once and stable-sorts positions, and
 * DedupedOrder consumes that order lazily. Floor mode stops reading once the limit is met, while
 * cap mode drains the whole deduplicated order because every capped lane rescans it. Work is done
 * on positions and turned into records by pick at the end, so the input array is never changed.
 */
#include "detector/detector_select.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <optional>
#include <unordered_set>

#include "base/text/strings.hpp"
#include "detector/detector_recall.hpp"

namespace tidewire {

namespace {

/// A decimal integer with an optional sign, the whole text; nullopt otherwise.
std::optional<int64_t> parseInteger(std::string_view text) {
  // An empty text is not a number.
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Rejects a bare sign and a doubled sign such as "--5" or "+-5".
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  uint64_t magnitude = 0;
  // Parsed as unsigned so the magnitude of INT64_MIN (2^63) still fits. The end check rejects
  // trailing text such as "12x".
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    // "-9223372036854775808" has magnitude kMax + 1 and maps straight to INT64_MIN, because
    // negating it as int64 would overflow. Any larger magnitude is out of range.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  // Positive values above INT64_MAX, e.g. "9223372036854775808", are rejected rather than wrapped.
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

/// Indexes of records in queue order (stable, highest priority first).
std::vector<size_t> queueOrder(const Array& records) {
  // Priorities are read once per record, not once per comparison. A record without a priority
  // ranks as 0.
  std::vector<double> priorities;
  priorities.reserve(records.size());
  for (const Value& r : records) priorities.push_back(queuePriority(r).value);
  std::vector<size_t> order(records.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable, so equal priorities keep input order: priorities [0.5, 0.9, 0.5] give order [1, 0, 2].
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return priorities[a] > priorities[b]; });
  return order;
}

/// The positions of `order` whose record repeats no identifier or evidence
/// URL of a record kept before it, found as they are asked for: a selection
/// that stops at its limit reads no further.
class DedupedOrder {
 public:
  DedupedOrder(const Array& records, std::vector<size_t> order)
      : records_(records), order_(std::move(order)) {}

  /// The next kept position; nullopt after the last.
  std::optional<size_t> next() {
    // at_ also moves past rejected positions, so each position is judged once and a later call
    // resumes where the last one stopped.
    while (at_ < order_.size()) {
      const size_t i = order_[at_++];
      if (keeps(records_[i])) return i;
    }
    return std::nullopt;
  }

  /// The kept positions not given yet.
  std::vector<size_t> rest() {
    std::vector<size_t> kept;
    while (std::optional<size_t> i = next()) kept.push_back(*i);
    return kept;
  }

 private:
  // A record is dropped if its id or any one of its evidence URLs was already kept. Only kept
  // records register their id and URLs, so a dropped record never blocks later ones.
  bool keeps(const Value& record) {
    std::string id = stringValue(record.get("id"));
    if (ids_.count(id)) return false;
    std::vector<std::string> recordURLs = evidenceURLs(record);
    if (std::any_of(recordURLs.begin(), recordURLs.end(),
                    [&](const std::string& u) { return urls_.count(u) > 0; })) {
      return false;
    }
    ids_.insert(std::move(id));
    for (std::string& u : recordURLs) urls_.insert(std::move(u));
    return true;
  }

  // Held by reference: the array must outlive this object.
  const Array& records_;
  std::vector<size_t> order_;
  size_t at_ = 0;
  std::unordered_set<std::string> ids_;
  std::unordered_set<std::string> urls_;
};

Array pick(const Array& records, const std::vector<size_t>& indexes) {
  Array out;
  out.reserve(indexes.size());
  for (size_t i : indexes) out.push_back(records[i]);
  return out;
}

// A limit of 0 or less is never reached, which is how "no limit" is expressed.
bool reached(int64_t limit, size_t count) {
  return limit > 0 && count >= static_cast<size_t>(limit);
}

// Deduplication in next() happens before the floor test. A record that fails the floor still
// claims its id and URLs, so a later record sharing a URL with it is dropped too.
std::vector<size_t> selectByFloor(const Array& records, DedupedOrder& ranked, int64_t limit,
                                  double minQueuePriority, double minMajorNews) {
  std::vector<size_t> taken;
  while (!reached(limit, taken.size())) {
    const std::optional<size_t> i = ranked.next();
    if (!i) break;
    if (passesSelectionFloor(records[*i], minQueuePriority, minMajorNews)) taken.push_back(*i);
  }
  return taken;
}

// Two passes over the deduplicated ranking. First, each capped lane in name order takes up to its
// cap of best records. Then uncapped lanes fill what the limit leaves. Example: caps {a=1, b=2}
// and limit 2 take the best "a" and the best "b", then stop, leaving nothing for uncapped lanes.
std::vector<size_t> selectByLaneCaps(const Array& records, const std::vector<size_t>& ranked,
                                     int64_t limit, const LaneCaps& caps) {
  std::vector<size_t> taken;
  std::unordered_set<std::string> takenIDs;
  std::vector<std::string> lanes;
  lanes.reserve(records.size());
  for (const Value& r : records) lanes.push_back(signalLaneValue(r));

  auto take = [&](size_t i) -> bool {
    std::string id = stringValue(records[i].get("id"));
    if (!takenIDs.insert(std::move(id)).second) return false;
    taken.push_back(i);
    return true;
  };
  // LaneCaps is ordered by lane name, the order in which capped lanes fill.
  for (const auto& [lane, cap] : caps) {
    int64_t given = 0;
    for (size_t i : ranked) {
      // A cap of 0 takes nothing from its lane.
      if (given >= cap) break;
      if (lanes[i] != lane) continue;
      if (!take(i)) continue;
      ++given;
      if (reached(limit, taken.size())) return taken;
    }
  }
  for (size_t i : ranked) {
    if (reached(limit, taken.size())) break;
    // Capped lanes are skipped here, so their records beyond the cap are never emitted.
    if (caps.count(lanes[i])) continue;
    take(i);
  }
  return taken;
}

}  // namespace

std::optional<LaneCaps> parseLaneCaps(std::string_view text) {
  // A blank text means floor mode. A non-blank text with no valid piece gives empty caps, which
  // puts selection in cap mode with every lane uncapped and no floors.
  if (trim(text).empty()) return std::nullopt;
  LaneCaps caps;
  for (const std::string& piece : split(text, ",")) {
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    // Example: "news= 3 , social=-2,bad,x=y" gives {news: 3, social: 0}. "bad" has no '=' and
    // "x=y" has no integer, so both are skipped.
    std::optional<int64_t> cap = parseInteger(trim(std::string_view(piece).substr(eq + 1)));
    if (!cap) continue;
    caps[trim(std::string_view(piece).substr(0, eq))] = std::max<int64_t>(0, *cap);
  }
  return caps;
}

Value laneCapsValue(const LaneCaps& caps) {
  Value out = Value::emptyObject();
  for (const auto& [lane, cap] : caps) out[lane] = cap;
  return out;
}

NumberResult queuePriority(const Value& record) {
  return numberValue(record.get("routing").get("queue_priority"));
}

std::string signalLaneValue(const Value& record) {
  std::string lane = stringValue(record.get("routing").get("lane"));
  return lane.empty() ? "unknown" : lane;
}

std::vector<std::string> evidenceURLs(const Value& record) {
  std::vector<std::string> urls;
  const Value& evidence = record.get("evidence");
  // A record without an evidence array contributes no URLs and is deduplicated by id alone.
  if (!evidence.isArray()) return urls;
  for (const Value& item : evidence.array()) {
    if (!item.isObject()) continue;
    std::string url = stringValue(item.get("url"));
    if (!url.empty()) urls.push_back(std::move(url));
  }
  return urls;
}

Array sortSignalsByQueue(const Array& records) {
  return pick(records, queueOrder(records));
}

Array dedupeSignalsByURL(const Array& records) {
  std::vector<size_t> order(records.size());
  std::iota(order.begin(), order.end(), 0);
  // Input order, not queue order: the first occurrence of an id or URL wins.
  return pick(records, DedupedOrder(records, std::move(order)).rest());
}

bool passesSelectionFloor(const Value& record, double minQueuePriority, double minMajorNews) {
  // A missing priority reads as 0, so a floor of 0 or below passes every record here.
  if (minQueuePriority <= queuePriority(record).value) return true;
  if (signalLaneValue(record) == "major_news" &&
      minMajorNews <= numberValue(record.get("mechanical_scores").get("major_news")).value) {
    return true;
  }
  // The last chance: records the large-story recall lets through even under both floors.
  return storyRecallSelectionPass(record);
}

std::optional<Array> selectSignals(const Array& records, int64_t limit,
                                   const std::optional<LaneCaps>& caps, double minQueuePriority,
                                   double minMajorNews) {
  auto taken = selectSignalIndexes(records, limit, caps, minQueuePriority, minMajorNews);
  if (!taken) return std::nullopt;
  return pick(records, *taken);
}

std::optional<std::vector<size_t>> selectSignalIndexes(const Array& records, int64_t limit,
                                                       const std::optional<LaneCaps>& caps,
                                                       double minQueuePriority,
                                                       double minMajorNews) {
  DedupedOrder ranked(records, queueOrder(records));
  if (!caps) {
    std::vector<size_t> taken =
        selectByFloor(records, ranked, limit, minQueuePriority, minMajorNews);
    // Floor mode reports "nothing passed" as nullopt, unlike cap mode, which may return an empty
    // list.
    if (taken.empty()) return std::nullopt;
    return taken;
  }
  // Taken lane by lane; back into queue order (ties keep the taking order).
  std::vector<size_t> taken = selectByLaneCaps(records, ranked.rest(), limit, *caps);
  // Lane passes leave the records grouped by lane, so this sort restores global priority order.
  std::stable_sort(taken.begin(), taken.end(), [&](size_t a, size_t b) {
    return queuePriority(records[a]).value > queuePriority(records[b]).value;
  });
  return taken;
}

namespace {

// Shared by both overloads; any range whose elements bind to const Value& works.
template <typename Records>
Value countLanesOf(const Records& records) {
  Value counts = Value::emptyObject();
  for (const Value& record : records) {
    // A lane seen for the first time gets a null slot, which becomes 1. Later records increment
    // it.
    Value& slot = counts[signalLaneValue(record)];
    slot = slot.isNull() ? Value(int64_t{1}) : Value(slot.integer() + 1);
  }
  return counts;
}

}  // namespace

Value countByLanes(const Array& records) {
  return countLanesOf(records);
}

Value countByLanes(const ObjectRefs& records) {
  return countLanesOf(records);
}

}  // namespace tidewire
