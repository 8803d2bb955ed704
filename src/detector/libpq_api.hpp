// libpq, PostgreSQL's client library, loaded on first use: only a store on a
// server needs it, so starting the program and the SQLite store pay nothing
// for it, and a machine without it fails only when a server store is named.
#pragma once

#include <libpq-fe.h>

#include "base/core/result.hpp"

namespace tidewire {

/// The functions of libpq this program calls.
struct LibPQ {
  PGconn* (*connectdbParams)(const char* const*, const char* const*, int);
  ConnStatusType (*status)(const PGconn*);
  char* (*errorMessage)(const PGconn*);
  void (*finish)(PGconn*);
  PQnoticeProcessor (*setNoticeProcessor)(PGconn*, PQnoticeProcessor, void*);
  PGresult* (*exec)(PGconn*, const char*);
  PGresult* (*execParams)(PGconn*, const char*, int, const Oid*, const char* const*, const int*,
                          const int*, int);
  PGresult* (*prepare)(PGconn*, const char*, const char*, int, const Oid*);
  PGresult* (*execPrepared)(PGconn*, const char*, int, const char* const*, const int*, const int*,
                            int);
  ExecStatusType (*resultStatus)(const PGresult*);
  char* (*resultErrorField)(const PGresult*, int);
  char* (*resultErrorMessage)(const PGresult*);
  void (*clear)(PGresult*);
  int (*ntuples)(const PGresult*);
  char* (*getvalue)(const PGresult*, int, int);
  int (*getlength)(const PGresult*, int, int);
  int (*getisnull)(const PGresult*, int, int);
  PQconninfoOption* (*conninfoParse)(const char*, char**);
  void (*conninfoFree)(PQconninfoOption*);
  void (*freemem)(void*);
  char* (*host)(const PGconn*);
  char* (*port)(const PGconn*);
  char* (*db)(const PGconn*);
};

/// The loaded library ("libpq.so.5"), loaded by the first caller; a failure
/// to load it is remembered and returned to every caller.
Result<const LibPQ*> libpq();

}  // namespace tidewire
