// What a shared library asks of the loader and offers to others, read from
// its ELF file (64-bit, little-endian) without any tool.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <set>
#include <string>

struct UndefinedSymbol {
    std::string version;  // the version asked for ("GLIBC_2.34"), empty when none
    bool weak = false;
};

struct ElfDynamic {
    std::set<std::string> needed;     // DT_NEEDED entries
    std::set<std::string> exported;   // defined global or weak dynamic symbols
    std::set<std::string> runpath;    // DT_RUNPATH and DT_RPATH entries
    std::map<std::string, UndefinedSymbol> undefined;  // undefined dynamic symbols
    std::set<std::string> versionsNeeded;  // symbol versions asked of other libraries
    uint64_t threadLocalBytes = 0;    // the thread-local block (PT_TLS memory size), 0 when none
};

// "GLIBC_2.34" -> {2, 34}; {0, 0} for anything else. Orders versions.
std::pair<int, int> glibcVersion(const std::string &version);

// False with the reason in error when the file is not a readable 64-bit ELF
// shared library with a dynamic section.
bool readElfDynamic(const std::string &path, ElfDynamic &out, std::string &error);
