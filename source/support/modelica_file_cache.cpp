// Process-wide cache of text files open for line reading.
#include "support/modelica_file_cache.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/modelica_utilities.h"

namespace {

struct CachedFile {
    FILE *file;  // null while a reader has taken the stream out
    int line;    // number of the last line read from file
};

// The table with its lock. Streams still cached when the library goes away
// are closed with it.
struct FileCache {
    std::mutex lock;
    std::unordered_map<std::string, CachedFile> entries;

    ~FileCache() {
        for (auto &entry : entries)
            if (entry.second.file) std::fclose(entry.second.file);
    }
};

FileCache &fileCache() {
    static FileCache cache;
    return cache;
}

// Reads characters up to and including each of `lines` line ends (stopping
// at the end of the file).
void skipLines(FILE *file, int lines) {
    for (int i = 0; i < lines; ++i) {
        int c;
        do c = std::fgetc(file);
        while (c != '\n' && c != EOF);
        if (c == EOF) return;
    }
}

}  // namespace

void cacheOpenFile(FILE *file, const char *fileName, int line) {
    if (!fileName) {
        if (file) std::fclose(file);
        return;
    }
    FILE *displaced = nullptr;
    FileCache &cache = fileCache();
    try {
        std::lock_guard<std::mutex> guard(cache.lock);
        CachedFile &entry = cache.entries[fileName];
        // Another reader of the same file may have handed its own stream
        // back meanwhile; keep the newer one and close the other.
        if (entry.file != file) displaced = entry.file;
        entry.file = file;
        entry.line = line;
    } catch (const std::bad_alloc &) {
        // No room for the entry: the stream is not cached, so it is closed.
        displaced = file;
    }
    if (displaced) std::fclose(displaced);
}

void closeCachedFile(const char *fileName) {
    if (!fileName) return;
    FILE *file = nullptr;
    FileCache &cache = fileCache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto it = cache.entries.find(fileName);
        if (it == cache.entries.end()) return;
        file = it->second.file;
        cache.entries.erase(it);
    }
    if (file) std::fclose(file);
}

FILE *openFileForReading(const char *fileName, int linesToSkip) {
    FILE *file = nullptr;
    if (!fileName) fileName = "";
    FileCache &cache = fileCache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto it = cache.entries.find(fileName);
        if (it != cache.entries.end() && it->second.file) {
            file = it->second.file;
            it->second.file = nullptr;
            if (linesToSkip != 0 && linesToSkip >= it->second.line) {
                linesToSkip -= it->second.line;
            } else if (std::fseek(file, 0, SEEK_SET) != 0) {
                std::fclose(file);
                file = nullptr;
            } else {
                std::clearerr(file);
            }
        }
    }
    if (!file) {
        file = std::fopen(fileName, "r");
        if (!file) {
            ModelicaFormatError("Not possible to open file \"%s\" for reading:\n%s\n", fileName,
                                std::strerror(errno));
            return nullptr;
        }
    }
    skipLines(file, linesToSkip);
    return file;
}

FILE *openFileForWriting(const char *fileName) {
    if (!fileName || !fileName[0]) {
        ModelicaError("fileName is an empty string.\nOpening of file is aborted\n");
        return nullptr;
    }
    closeCachedFile(fileName);
    FILE *file = std::fopen(fileName, "a");
    if (!file) {
        ModelicaFormatError("Not possible to open file \"%s\" for writing:\n%s\n", fileName, std::strerror(errno));
        return nullptr;
    }
    return file;
}

size_t fileNameHash(const char *fileName) {
    return std::hash<std::string_view>{}(std::string_view(fileName ? fileName : ""));
}

size_t cachedFileCount() {
    FileCache &cache = fileCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    return cache.entries.size();
}
