// The process-wide cache of text files open for line reading: a file read
// line by line stays open at the last line read, so reading the next line
// needs no skipping. A reader takes the stream out of the cache while it
// uses it and hands it back afterwards, so two threads never share a stream.
#pragma once

#include <cstddef>
#include <cstdio>

// Hands a stream back to the cache under fileName, at line `line` (the last
// line read). With a null name the stream is closed. A stream already
// cached under the name (another reader's) is closed first; a stream that
// cannot be stored is closed.
void cacheOpenFile(FILE *file, const char *fileName, int line);
// Closes the cached stream of fileName (if any) and drops its entry.
void closeCachedFile(const char *fileName);
// A stream of fileName positioned after `linesToSkip` lines: the cached one
// when there is one (skipping only what lies beyond its last line, else
// rewound), or a newly opened one. Raises (and gives null) when the file
// cannot be opened.
FILE *openFileForReading(const char *fileName, int linesToSkip);
// fileName opened for appending after its cached stream was closed. Raises
// (and gives null) for an empty name or when it cannot be opened.
FILE *openFileForWriting(const char *fileName);
// The cache's hash of a text.
size_t fileNameHash(const char *fileName);
// Number of file names with an entry in the cache (for diagnostics).
size_t cachedFileCount();
