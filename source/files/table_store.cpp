// The shared table store: file tables keyed by file name, NUL, table name.
#include "files/table_store.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "files/table_files.h"
#include "support/modelica_utilities.h"

namespace {

// The index maps the key bytes to the entry. The lock is a function-local
// static so that it exists before any static initialiser of another file may
// use the store and is destroyed only at process exit or unload.
struct TableStore {
    // One lock guards both the index and each entry's reference count, counts and table pointer.
    std::mutex lock;
    std::unordered_map<std::string, SharedTable *> index;
};

// The store is created on the first call, which the language makes thread-safe for a
// function-local static, and it is never deleted.
TableStore &store() {
    static TableStore *s = new TableStore;   // never destroyed: entries may outlive static destructors
    return *s;
}

// The embedded NUL keeps the two names apart. "a.txt" and "t" give the 7 bytes a.txt NUL t, so a
// file name ending in a table name's first letters cannot collide with another pair.
std::string makeKey(const char *fileName, const char *tableName) {
    std::string key(fileName);
    key.push_back('\0');
    key.append(tableName);
    return key;
}

// The table, the key and the entry all come from malloc or calloc, so free releases each of them.
void freeEntry(SharedTable *entry) {
    std::free(entry->table);
    std::free(entry->key);
    std::free(entry);
}

}  // namespace

// The lookup takes the lock, the file is read without it, and then the lock is taken again to
// insert or merge.
SharedTable *acquireSharedTable(const char *fileName, const char *tableName, size_t *rowCount, size_t *columnCount,
                                int32_t verbose, int32_t replace) {
    // Any null argument gives null without a message.
    if (fileName == nullptr || tableName == nullptr || rowCount == nullptr || columnCount == nullptr) return nullptr;
    TableStore &s = store();
    std::string key;
    SharedTable *found = nullptr;
    try {
        key = makeKey(fileName, tableName);
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.index.find(key);
        if (it != s.index.end()) {
            found = it->second;
            // With replace, a hit falls through and the file is reread.
            if (!replace) {
                found->refCount += 1;
                *rowCount = found->rowCount;
                *columnCount = found->columnCount;
                return found;
            }
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    }

    // Read outside the lock; another thread may read the same table meanwhile.
    size_t rows = 0, columns = 0;
    double *data = loadTableFile(fileName, tableName, &rows, &columns, verbose);
    // After a failed read with replace, the entry found earlier (null on a miss) is returned with
    // no reference added.
    if (data == nullptr) return replace ? found : nullptr;

    bool refused = false;
    SharedTable *entry = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // The key is looked up again because another thread may have inserted this key while the
        // file was read.
        auto it = s.index.find(key);
        if (it != s.index.end()) {
            entry = it->second;
            // The entry already in the store wins: its table is kept and this read's data is
            // freed.
            if (!replace) {
                std::free(data);
                entry->refCount += 1;
            } else if (entry->refCount == 1) {
                std::free(entry->table);
                entry->table = data;
                entry->rowCount = rows;
                entry->columnCount = columns;
            } else {
                std::free(data);
                refused = true;
            }
        } else {
            entry = static_cast<SharedTable *>(std::calloc(1, sizeof(SharedTable)));
            char *ownKey = static_cast<char *>(std::malloc(key.size() + 1));
            if (entry == nullptr || ownKey == nullptr) {
                std::free(entry);
                std::free(ownKey);
                std::free(data);
                return nullptr;
            }
            // The copy keeps the embedded NUL and adds a closing one, which is the layout
            // releaseSharedTable parses.
            std::memcpy(ownKey, key.data(), key.size());
            ownKey[key.size()] = '\0';
            *entry = SharedTable{ownKey, key.size(), 1, rows, columns, data};
            try {
                // If insertion throws, the entry is not in the index yet, so freeing it here
                // leaves nothing dangling.
                s.index.emplace(key, entry);
            } catch (const std::bad_alloc &) {
                freeEntry(entry);
                return nullptr;
            }
        }
        *rowCount = entry->rowCount;
        *columnCount = entry->columnCount;
    }
    // The error is reported only after the lock is released.
    if (refused) {
        ModelicaFormatError(
            "Not possible to update shared table \"%s\" from \"%s\": File and table name must be unique.\n",
            tableName, fileName);
        return nullptr;
    }
    return entry;
}

void releaseSharedTable(const char *key) {
    if (key == nullptr) return;
    // A key is the file name, NUL, the table name.
    std::string bytes(key);
    bytes.push_back('\0');
    bytes.append(key + std::strlen(key) + 1);
    TableStore &s = store();
    SharedTable *gone = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.index.find(bytes);
        if (it == s.index.end()) return;
        // When the last reference is dropped, the entry leaves the index under the lock, and its
        // memory is freed after the lock is released.
        if (--it->second->refCount == 0) {
            gone = it->second;
            s.index.erase(it);
        }
    }
    if (gone) freeEntry(gone);
}

size_t sharedTableCount() {
    TableStore &s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.index.size();
}

// The argument checks of acquireSharedTable do not apply here; both names must be non-null.
size_t sharedTableReferences(const char *fileName, const char *tableName) {
    TableStore &s = store();
    std::string key = makeKey(fileName, tableName);
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.index.find(key);
    return it == s.index.end() ? 0 : it->second->refCount;
}
