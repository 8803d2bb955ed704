// Copies one store into another (a SQLite file into a shared server, or
// back): every row with its times as stored. A row the target already holds
// is skipped, so copying twice changes nothing the second time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"
#include "detector/store.hpp"

namespace tidewire {

/// Rows of one table that a copy moved and skipped.
struct TableCopy {
  std::string table;
  int64_t copied = 0;
  int64_t skipped = 0;
};

/// Copies what `from` holds and `to` lacks into `to`, in one transaction
/// there. A row is already there when the target holds one equal in every
/// copied column (a keyed row: one with its key: a seen URL, an article, an
/// alert record), counted as often as it is held; a run is there with its
/// signals, and its signals move with it. Returns a count per table.
Result<std::vector<TableCopy>> copyStore(Store& from, Store& to);

/// `tidewire store copy --from <store> --to <store>`: prints the count of
/// what moved as JSON.
int cmdStore(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
