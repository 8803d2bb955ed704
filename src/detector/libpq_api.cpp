/*
 * Loads libpq at run time with dlopen and fills the LibPQ table of function pointers by symbol
 * name, so the program needs no libpq to link or to start. The first call to libpq() loads it once
 * through a function-local static, and every later call gets that same outcome, success or
 * failure.
 */
#include "detector/libpq_api.hpp"

#include <dlfcn.h>

namespace tidewire {
namespace {

constexpr const char* kLibrary = "libpq.so.5";

// The slot is written even when the symbol is missing, leaving it null.
template <typename F>
bool resolve(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  return slot != nullptr;
}

// The && chain stops at the first missing symbol. The partly filled table is then dropped by load,
// so no caller ever sees a table with null entries.
bool resolveAll(void* lib, LibPQ& api) {
  return resolve(lib, "PQconnectdbParams", api.connectdbParams) &&
         resolve(lib, "PQstatus", api.status) && resolve(lib, "PQerrorMessage", api.errorMessage) &&
         resolve(lib, "PQfinish", api.finish) &&
         resolve(lib, "PQsetNoticeProcessor", api.setNoticeProcessor) &&
         resolve(lib, "PQexec", api.exec) && resolve(lib, "PQexecParams", api.execParams) &&
         resolve(lib, "PQprepare", api.prepare) &&
         resolve(lib, "PQexecPrepared", api.execPrepared) &&
         resolve(lib, "PQresultStatus", api.resultStatus) &&
         resolve(lib, "PQresultErrorField", api.resultErrorField) &&
         resolve(lib, "PQresultErrorMessage", api.resultErrorMessage) &&
         resolve(lib, "PQclear", api.clear) && resolve(lib, "PQntuples", api.ntuples) &&
         resolve(lib, "PQgetvalue", api.getvalue) && resolve(lib, "PQgetlength", api.getlength) &&
         resolve(lib, "PQgetisnull", api.getisnull) &&
         resolve(lib, "PQconninfoParse", api.conninfoParse) &&
         resolve(lib, "PQconninfoFree", api.conninfoFree) &&
         resolve(lib, "PQfreemem", api.freemem) && resolve(lib, "PQhost", api.host) &&
         resolve(lib, "PQport", api.port) && resolve(lib, "PQdb", api.db);
}

Result<LibPQ> load() {
  // Lazily bound: libpq brings some twenty libraries (Kerberos, LDAP, TLS),
  // and binding all their calls up front is a good part of what a command
  // on a server store pays to start.
  void* lib = dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return fail("cannot load {} (PostgreSQL's client library, Debian package libpq5): {}", kLibrary,
                why != nullptr ? why : "unknown error");
  }
  LibPQ api{};
  if (!resolveAll(lib, api)) return fail("{} lacks a required function", kLibrary);
  return api;
}

}  // namespace

Result<const LibPQ*> libpq() {
  // C++ initializes a function-local static once even under concurrent first calls, so the library
  // is loaded a single time.
  static const Result<LibPQ> loaded = load();
  if (!loaded) return fail(loaded.error());
  // The pointer refers to the static, so it stays valid for the rest of the program.
  return &*loaded;
}

}  // namespace tidewire
