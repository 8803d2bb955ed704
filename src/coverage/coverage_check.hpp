// Coverage check and record: reading the agent's candidate or decision
// files, the canonical URL and SHA-1 article identifier of an item, the
// alert test, `coverage check` (which items this tracker already decided)
// and `coverage record` (one transaction per batch: article records,
// decision history and alert records that report an article only once).
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"

namespace tidewire {

/// `coverage check` and `coverage record`; "--input -" reads the items from in.
int cmdCoverageCheck(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err);
int cmdCoverageRecord(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                      std::ostream& err);

/// The object items of an input file: a list, or the "items", "decisions"
/// or "articles" list of an object (the first of these keys present).
Result<std::vector<Value>> readCoverageDecisionItems(const std::string& path);
/// The same, where the path "-" reads in instead (errors name "standard input").
Result<std::vector<Value>> readCoverageDecisionItems(const std::string& path, std::istream& in);

/// Writes the check output to out: every item with "article_id",
/// "canonical_url" and "known", known ones with the tracker's latest
/// decision and alert record. All lookups read one snapshot of the store.
/// Each item is let go once written, and so are its prior records: the
/// output is never held whole. A store that fails while the items are
/// written leaves the output cut short.
Status writeCoverageCheck(const std::string& slug, std::vector<Value> items,
                          const std::string& storePath, std::ostream& out);

/// Records every item in one transaction (all or nothing) and returns the
/// record output with the items that raised a new alert (moved into it).
Result<Value> recordCoverageDecisions(const std::string& slug, std::vector<Value> items,
                                      const std::string& runDir, const std::string& storePath);

/// The item's "alert" key when present (truthy, default false); otherwise
/// whether its verdict (or classification) is "real_feature" or "feature".
bool coverageItemAlerts(const Value& item);

/// Lower-cased scheme and host, no fragment, tracking parameters dropped
/// and the rest sorted, trailing "/" trimmed from the path. Texts that do
/// not parse as a URL with scheme and host are returned trimmed.
std::string normalizeCoverageURL(const std::string& text);

/// normalizeCoverageURL by the general URL parse for every text.
/// normalizeCoverageURL builds a URL of the plain shape (see plainURL)
/// straight from its pieces, which must give the same text.
std::string normalizeCoverageURLByParse(const std::string& text);

/// SHA-1 hex of the canonical URL, else of "title|outlet|published"
/// (lower-cased), else of the item's compact JSON.
std::string coverageArticleID(const std::string& canonicalURL, const Value& item);

}  // namespace tidewire
