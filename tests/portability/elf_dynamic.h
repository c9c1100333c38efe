// What a shared library asks of the loader and offers to others, read from
// its ELF file (64-bit, little-endian) without any tool.
#pragma once

#include <set>
#include <string>

struct ElfDynamic {
    std::set<std::string> needed;     // DT_NEEDED entries
    std::set<std::string> exported;   // defined global or weak dynamic symbols
    std::set<std::string> runpath;    // DT_RUNPATH and DT_RPATH entries
};

// False with the reason in error when the file is not a readable 64-bit ELF
// shared library with a dynamic section.
bool readElfDynamic(const std::string &path, ElfDynamic &out, std::string &error);
