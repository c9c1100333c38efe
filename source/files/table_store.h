// The process-wide store of tables read from files: one reference-counted
// entry per file name and table name, so that every object (of any instance)
// using the same table shares one copy and the file is read once. One lock
// guards the index and the entries; no file is read while it is held.
#pragma once

#include <cstddef>
#include <cstdint>

struct SharedTable {
    char *key;          // file name, NUL, table name (plus a closing NUL); owned here
    size_t keyLength;   // bytes of the key without the closing NUL
    size_t refCount;
    size_t rowCount;
    size_t columnCount;
    double *table;      // row-major, owned here
};

extern "C" {
// One more reference to the entry for this file and table, reading the file
// on a miss; null when no data could be had. replace = 1 rereads the file
// into an entry used by one object only.
SharedTable *acquireSharedTable(const char *fileName, const char *tableName, size_t *rowCount,
                                size_t *columnCount, int32_t verbose, int32_t replace);
// Drops one reference of the entry whose key this is (an entry's own key).
void releaseSharedTable(const char *key);
}

// For tests: entries in the store and the references of one of them (0 when absent).
size_t sharedTableCount();
size_t sharedTableReferences(const char *fileName, const char *tableName);
