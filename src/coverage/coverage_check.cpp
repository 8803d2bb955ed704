#include "coverage/coverage_check.hpp"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <string_view>

#include "base/core/system.hpp"
#include "base/net/url.hpp"
#include "base/sys/huge_pages.hpp"
#include "base/sys/paths.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/hashing.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"
#include "detector/detector_plan.hpp"
#include "detector/store.hpp"
#include "install/workspace.hpp"
#include "pipeline/step_io.hpp"

namespace tidewire {
namespace {

constexpr const char* kCheckUsage = "usage: tidewire coverage check <slug> --input candidates.json";
constexpr const char* kRecordUsage =
    "usage: tidewire coverage record <slug> --input decisions.json";

constexpr std::string_view kTrackingKeys[] = {"fbclid", "gclid", "mc_cid", "mc_eid"};

/// The first non-empty trimmed text among the keys.
std::string field(const Value& item, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    std::string text = stringValue(item.get(key));
    if (!text.empty()) return text;
  }
  return "";
}

std::string itemURL(const Value& item) {
  return field(item, {"canonical_url", "url", "link"});
}
std::string itemTitle(const Value& item) {
  return field(item, {"title", "headline"});
}
std::string itemOutlet(const Value& item) {
  return field(item, {"outlet", "source", "container", "publication"});
}
std::string itemPublished(const Value& item) {
  return field(item, {"published_at", "publishedAt", "date"});
}

bool isTrackingKey(std::string_view key) {
  std::string lowered = asciiLower(key);
  if (startsWith(lowered, "utm_")) return true;
  for (std::string_view tracking : kTrackingKeys) {
    if (lowered == tracking) return true;
  }
  return false;
}

/// Whether every pair of the query is dropped: empty, or named by a
/// tracking key spelled without escapes (the usual "utm_source=...&utm_medium=...").
/// A pair of any other kind leaves the answer to the general reading.
bool onlyTrackingPairs(std::string_view rawQuery) {
  while (!rawQuery.empty()) {
    const size_t end = std::min(rawQuery.find('&'), rawQuery.size());
    const std::string_view pair = rawQuery.substr(0, end);
    const std::string_view key = pair.substr(0, pair.find('='));
    if (!pair.empty() &&
        (key.find_first_of("%+") != std::string_view::npos || !isTrackingKey(key))) {
      return false;
    }
    rawQuery.remove_prefix(std::min(end + 1, rawQuery.size()));
  }
  return true;
}

/// The query without its tracking parameters, the rest sorted by name and
/// escaped again; malformed pairs are dropped.
std::string keptQuery(std::string_view rawQuery) {
  if (onlyTrackingPairs(rawQuery)) return "";
  QueryValues kept;
  for (const auto& [key, values] : parseQueryLenient(rawQuery)) {
    if (isTrackingKey(key)) continue;
    for (const std::string& value : values) kept.add(key, value);
  }
  return kept.encode();
}

/// The canonical form of a URL of the plain shape, built straight from its
/// pieces: every byte of its scheme, host and path writes as itself, so the
/// parse, lower-casing and rewriting of the general form reduce to this.
std::string canonicalPlainURL(const PlainURL& url) {
  // The host with its port as written ("host:" keeps its colon), up to where
  // the path starts.
  const std::string_view hostPort(url.host.data(),
                                  static_cast<size_t>(url.path.data() - url.host.data()));
  std::string_view path = url.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string query = url.hasQuery ? keptQuery(url.query) : "";
  std::string out;
  out.reserve(url.scheme.size() + 3 + hostPort.size() + path.size() + 2 + query.size());
  appendASCIILower(out, url.scheme);
  out += "://";
  appendASCIILower(out, hostPort);
  out += path.empty() ? std::string_view("/") : path;
  if (!query.empty()) {
    out.push_back('?');
    out += query;
  }
  return out;
}

/// An item's identity: canonical URL and article identifier.
struct ArticleKey {
  std::string canonicalURL;
  std::string id;
};

/// An identity held elsewhere (in a batch's keys), by reference.
struct ArticleKeyRef {
  const std::string& canonicalURL;
  const std::string& id;
};

ArticleKey articleKey(const Value& item) {
  std::string canonical = normalizeCoverageURL(itemURL(item));
  return {canonical, coverageArticleID(canonical, item)};
}

/// The identities of a batch's items, by index.
struct BatchKeys {
  std::vector<std::string> canonicalURLs;
  std::vector<std::string> ids;

  ArticleKeyRef at(size_t i) const { return {canonicalURLs[i], ids[i]}; }
};

BatchKeys batchKeys(const std::vector<Value>& items) {
  BatchKeys batch;
  batch.canonicalURLs.reserve(items.size());
  batch.ids.reserve(items.size());
  for (const Value& item : items) {
    ArticleKey key = articleKey(item);
    batch.canonicalURLs.push_back(std::move(key.canonicalURL));
    batch.ids.push_back(std::move(key.id));
  }
  return batch;
}

/// Marks the item with its identity.
void identify(Value& item, ArticleKeyRef key) {
  item["article_id"] = key.id;
  item["canonical_url"] = key.canonicalURL;
}

/// Marks a checked item with its identity, "known" and the prior records.
void markChecked(Value& item, ArticleKeyRef key, CoveragePrior prior) {
  const bool known = prior.decision.has_value();
  // Room for every key added at once: an object grown key by key would
  // reallocate its members, for each of many thousands of items.
  item.object().reserve(item.object().size() + 3 + (known ? 1 : 0) + (prior.alert ? 1 : 0));
  identify(item, key);
  item["known"] = known;
  if (!known) return;
  item["prior_decision"] = std::move(*prior.decision);
  if (prior.alert) item["prior_alert"] = std::move(*prior.alert);
}

/// One item as the store writes it: article record and decision.
CoverageWrite coverageWrite(const Value& item, ArticleKeyRef key, const Value& runDir) {
  auto payload = std::make_shared<const std::string>(toJSONCompactText(item));
  std::string verdict = field(item, {"verdict"});
  CoverageDecision decision{key.id,
                            field(item, {"keyword", "keyword_id"}),
                            verdict.empty() ? "unknown" : verdict,
                            textOrNull(field(item, {"confidence", "certainty"})),
                            coverageItemAlerts(item),
                            textOrNull(field(item, {"rationale", "reason", "why"})),
                            runDir};
  CoverageArticle article{key.id,
                          key.canonicalURL,
                          itemTitle(item),
                          itemOutlet(item),
                          field(item, {"author", "byline"}),
                          itemPublished(item),
                          std::move(payload)};
  return {std::move(article), std::move(decision)};
}

/// Payload texts from this size on (an article's whole text in a field)
/// are kept instead of their item while the store writes the batch.
constexpr size_t kParkedPayloadFrom = size_t{1} << 20;

/// The items of a batch as the store asks for them. An item with a large
/// payload is let go once written and kept as its write alone: the item, its
/// payload text and the engine's own record of the row would otherwise all
/// be held at once. restore() reads such items back from their payloads,
/// which are the items' compact JSON.
class RecordedItems {
 public:
  RecordedItems(std::vector<Value>& items, const BatchKeys& keys, const Value& runDir)
      : items_(items), keys_(keys), runDir_(runDir) {}

  CoverageWrite at(size_t i) {
    if (auto found = parked_.find(i); found != parked_.end()) return found->second;
    CoverageWrite write = coverageWrite(items_[i], keys_.at(i), runDir_);
    if (write.article.payload->size() >= kParkedPayloadFrom) {
      parked_.emplace(i, write);
      items_[i] = Value();
    }
    return write;
  }

  /// Reads back the let-go items that wanted (by index) says are needed
  /// again, and lets go of every kept payload.
  Status restore(const std::vector<bool>& wanted) {
    for (auto& [i, write] : parked_) {
      if (wanted[i]) {
        auto item = parseJSON(*write.article.payload);
        if (!item) return fail(item.error());
        items_[i] = std::move(*item);
      }
      write.article.payload.reset();
    }
    parked_.clear();
    return {};
  }

 private:
  std::vector<Value>& items_;
  const BatchKeys& keys_;
  const Value& runDir_;
  std::unordered_map<size_t, CoverageWrite> parked_;
};

/// One key and value that markChecked sets.
struct CheckMark {
  std::string_view key;
  const Value* value;
};

/// Writes the item as markChecked leaves it, without adding to it: its
/// members and the marks (in key order) merged in key order, a mark taking
/// the place of a member of its key. Inserting each mark into the item would
/// move its later members, five times over for each of many thousands.
void writeMarked(JSONStreamWriter& document, const Object& item,
                 const std::vector<CheckMark>& marks) {
  document.beginObject();
  auto member = item.begin();
  auto mark = marks.begin();
  while (member != item.end() || mark != marks.end()) {
    const bool markFirst =
        member == item.end() ||
        (mark != marks.end() && mark->key <= std::string_view(member->first));
    if (markFirst) {
      if (member != item.end() && mark->key == std::string_view(member->first)) ++member;
      document.key(mark->key);
      document.value(*mark->value);
      ++mark;
    } else {
      document.key(member->first);
      document.value(member->second);
      ++member;
    }
  }
  document.end();
}

/// Writes the checked item: its identity, "known" and the prior records
/// added, as markChecked adds them.
void writeChecked(JSONStreamWriter& document, Value item, ArticleKeyRef key, CoveragePrior prior) {
  if (item.object().keepsInsertionOrder()) {
    markChecked(item, key, std::move(prior));
    document.value(item);
    return;
  }
  const Value id(key.id);
  const Value canonicalURL(key.canonicalURL);
  const Value known(prior.decision.has_value());
  std::vector<CheckMark> marks{{"article_id", &id}, {"canonical_url", &canonicalURL},
                               {"known", &known}};
  // "prior_alert" sorts before "prior_decision".
  if (prior.decision && prior.alert) marks.push_back({"prior_alert", &*prior.alert});
  if (prior.decision) marks.push_back({"prior_decision", &*prior.decision});
  writeMarked(document, item.object(), marks);
}

/// The items of a check as they are written out: each marked as it comes,
/// with its prior records taken then, and let go once written.
struct CheckedItems {
  std::vector<Value>& items;
  const BatchKeys& keys;
  CoveragePriors& priors;

  /// The list of the known (or else the unknown) items, in batch order.
  Status write(JSONStreamWriter& document, bool known) {
    document.beginArray();
    for (size_t i = 0; i < items.size(); ++i) {
      if (priors.known(i) != known) continue;
      auto prior = priors.take(i);
      if (!prior) return fail(prior.error());
      writeChecked(document, std::move(items[i]), keys.at(i), std::move(*prior));
    }
    document.end();
    return {};
  }
};

/// The object items of a decoded input, moved out of it; errors name the
/// input as source.
Result<std::vector<Value>> coverageItemsOf(Result<Value> document, const std::string& source) {
  if (!document) return fail(document.error());
  if (document->isArray()) return takeObjects(std::move(*document));
  if (!document->isObject()) return fail("{} must contain coverage decision JSON", source);
  for (std::string_view key : {"items", "decisions", "articles"}) {
    if (document->find(key) != nullptr) return takeObjects(*document, key);
  }
  return fail("{} must contain items, decisions, or articles", source);
}

/// The shared front of check and record: flags parsed, tracker found, items read.
struct CoverageCall {
  std::string slug;
  std::vector<Value> items;
};

Result<CoverageCall> prepareCall(const FlagSet& flags, const std::string& input, std::istream& in,
                                 const char* usage) {
  if (flags.args().size() != 1 || input.empty()) return fail("{}", usage);
  std::string slug = slugify(flags.args().front());
  if (!fileExists(coverageConfigPath(slug))) return fail("coverage tracker not found: {}", slug);
  // A batch's items, their texts and the store's pages run to a hundred
  // megabytes for large batches.
  preferHugePages();
  auto items = readCoverageDecisionItems(input, in);
  if (!items) return fail(items.error());
  return CoverageCall{slug, std::move(*items)};
}

}  // namespace

Result<std::vector<Value>> readCoverageDecisionItems(const std::string& path) {
  return coverageItemsOf(readStepJSON(path), path);
}

Result<std::vector<Value>> readCoverageDecisionItems(const std::string& path, std::istream& in) {
  if (path != kStandardInputPath) return readCoverageDecisionItems(path);
  return coverageItemsOf(readStepJSON(path, in), "standard input");
}

bool coverageItemAlerts(const Value& item) {
  if (const Value* alert = item.find("alert")) return truthy(*alert, false);
  std::string verdict = toLower(field(item, {"verdict", "classification"}));
  return verdict == "real_feature" || verdict == "feature";
}

std::string normalizeCoverageURLByParse(const std::string& text) {
  std::string trimmed = trim(text);
  if (trimmed.empty()) return "";
  auto parsed = parseURL(trimmed);
  if (!parsed || parsed->scheme.empty() || parsed->host.empty()) return trimmed;
  URL url = *parsed;
  url.host = toLower(url.host);
  url.fragment.clear();
  url.rawFragment.clear();
  url.rawQuery = keptQuery(url.rawQuery);
  url.forceQuery = false;
  // The escaped path becomes the path itself, so writing the URL escapes
  // its "%" once more: "%20" reads "%2520" in the canonical form.
  std::string path = url.escapedPath();
  while (!path.empty() && path.back() == '/') path.pop_back();
  url.path = path.empty() ? "/" : path;
  url.rawPath.clear();
  return url.string();
}

std::string normalizeCoverageURL(const std::string& text) {
  std::string trimmed = trim(text);
  if (auto plain = plainURL(trimmed)) return canonicalPlainURL(*plain);
  return normalizeCoverageURLByParse(trimmed);
}

std::string coverageArticleID(const std::string& canonicalURL, const Value& item) {
  std::string key = canonicalURL;
  if (key.empty()) {
    std::string joined = itemTitle(item) + "|" + itemOutlet(item) + "|" + itemPublished(item);
    size_t first = joined.find_first_not_of('|');
    size_t last = joined.find_last_not_of('|');
    key = first == std::string::npos ? "" : toLower(joined.substr(first, last - first + 1));
  }
  if (key.empty()) key = toJSONCompactText(item);
  return sha1Hex(key);
}

Status writeCoverageCheck(const std::string& slug, std::vector<Value> items,
                          const std::string& storePath, std::ostream& out) {
  auto store = Store::open(storePath);
  if (!store) return fail(store.error());
  BatchKeys batch = batchKeys(items);
  auto priors = (*store)->coveragePriors(slug, batch.ids);
  if (!priors) return fail(priors.error());
  int64_t known = 0;
  for (size_t i = 0; i < items.size(); ++i) known += (*priors)->known(i) ? 1 : 0;
  const auto checked = static_cast<int64_t>(items.size());
  // The members in the order of the output object's keys.
  JSONStreamWriter document(out);
  document.beginObject();
  document.key("checked_items");
  document.value(checked);
  document.key("known_count");
  document.value(known);
  document.key("known_items");
  CheckedItems checkedItems{items, batch, **priors};
  if (auto written = checkedItems.write(document, true); !written) return written;
  document.key("slug");
  document.value(slug);
  document.key("store_path");
  document.value(storeDisplayName(storePath));
  document.key("unknown_count");
  document.value(checked - known);
  document.key("unknown_items");
  if (auto written = checkedItems.write(document, false); !written) return written;
  document.end();
  document.finish();
  return {};
}

Result<Value> recordCoverageDecisions(const std::string& slug, std::vector<Value> items,
                                      const std::string& runDir, const std::string& storePath) {
  auto store = Store::open(storePath);
  if (!store) return fail(store.error());
  std::string batchTime = rfc3339Nano(now());
  Value provenance = runDir.empty() ? Value() : Value(expandPath(runDir));
  BatchKeys batch = batchKeys(items);
  int64_t alertable = 0;
  for (const Value& item : items) alertable += coverageItemAlerts(item) ? 1 : 0;
  RecordedItems recorded(items, batch, provenance);
  auto created = (*store)->recordCoverage(
      slug, batch.ids, [&recorded](size_t i) { return recorded.at(i); }, batchTime);
  if (!created) return fail(created.error());
  if (auto restored = recorded.restore(*created); !restored) return fail(restored.error());

  std::unordered_set<std::string_view> articles(batch.ids.begin(), batch.ids.end());
  Array newAlerts;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!(*created)[i]) continue;
    Value& item = items[i];
    item.object().reserve(item.object().size() + 3);
    identify(item, batch.at(i));
    item["new_alert"] = true;
    newAlerts.push_back(std::move(item));
  }

  Value output = Value(Object{});
  output["slug"] = slug;
  output["store_path"] = storeDisplayName(storePath);
  output["recorded_items"] = static_cast<int64_t>(items.size());
  output["unique_articles"] = static_cast<int64_t>(articles.size());
  output["alertable_items"] = alertable;
  output["new_alert_count"] = static_cast<int64_t>(newAlerts.size());
  output["new_alerts"] = Value(std::move(newAlerts));
  return output;
}

int cmdCoverageCheck(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err) {
  FlagSet flags("coverage check", err);
  std::string input;
  std::string store;
  flags.stringFlag("input", &input, "", "JSON file of candidate coverage items");
  flags.stringFlag("store", &store, "", "Override SQLite store path");
  if (flags.parse(reorderIntermixedFlags(args, {"input", "store"})) != FlagSet::Outcome::Ok) {
    return 2;
  }
  auto call = prepareCall(flags, input, in, kCheckUsage);
  if (!call) return failf(err, "{}", call.error().message);
  auto written = writeCoverageCheck(call->slug, std::move(call->items), store, out);
  if (!written) return failf(err, "{}", written.error().message);
  return 0;
}

int cmdCoverageRecord(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                      std::ostream& err) {
  FlagSet flags("coverage record", err);
  std::string input;
  std::string runDir;
  std::string store;
  flags.stringFlag("input", &input, "", "JSON file of LLM-classified coverage items");
  flags.stringFlag("run-dir", &runDir, "", "Run directory for provenance");
  flags.stringFlag("store", &store, "", "Override SQLite store path");
  if (flags.parse(reorderIntermixedFlags(args, {"input", "run-dir", "store"})) !=
      FlagSet::Outcome::Ok) {
    return 2;
  }
  auto call = prepareCall(flags, input, in, kRecordUsage);
  if (!call) return failf(err, "{}", call.error().message);
  auto output = recordCoverageDecisions(call->slug, std::move(call->items), runDir, store);
  if (!output) return failf(err, "{}", output.error().message);
  writeJSON(out, *output);
  return 0;
}

}  // namespace tidewire
