// The store on a PostgreSQL server, for teams whose monitors and trackers
// run on several machines: every machine points its store option at the same
// server (a postgresql:// URI in libpq's own syntax; the password from the
// URI, PGPASSWORD or ~/.pgpass) and they share seen URLs, saved runs and
// coverage alerts. The promises of the store are kept by the server: each
// write is one transaction, an alert record is created by one INSERT ... ON
// CONFLICT DO NOTHING whatever races it, writers lock rows in key order so
// overlapping batches never deadlock, and a transaction the server still
// aborts as a deadlock or serialization failure is run again.
#pragma once

#include <memory>
#include <string>

#include "base/core/result.hpp"
#include "detector/store.hpp"

namespace tidewire {

/// Connects to the server store (location.target, a connection URI; 10 s to
/// connect unless the URI or PGCONNECT_TIMEOUT says otherwise), creating
/// its schema on first use and migrating one an older version created.
Result<std::unique_ptr<Store>> openPostgresStore(const StoreLocation& location);

/// Whether the server store answers: connects and reads its schema version
/// (0 before the first use created the schema), changing nothing.
Result<int64_t> postgresSchemaVersion(const StoreLocation& location);

/// "postgresql://host:port/database" for a connection URI, the parts it
/// leaves out filled from PGHOST, PGPORT and PGDATABASE (else localhost,
/// 5432 and the user's name): never its user or password.
std::string postgresDisplayName(const std::string& uri);

}  // namespace tidewire
