/*
 * Reads a 64-bit little-endian ELF shared library into memory in one piece and answers what it
 * needs from the loader and what it offers. After checking the header and loading the section
 * headers, it maps the GNU version-need entries from version index to name. It then walks the
 * dynamic section for needed libraries and run paths, and the dynamic symbol table for global,
 * weak and unique symbols. Defined symbols are reported as exported; undefined ones are given
 * their requested version through the parallel version-symbol table. Last, the program headers
 * yield the thread-local block size. Every read passes through the bounds-checked helper, so a
 * truncated file fails instead of reading past the buffer.
 */
#include "elf_dynamic.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Checking offset against the size first keeps size - offset from wrapping; with 10 bytes, offset
// 8 and a 4-byte T, only 2 bytes remain, so the read fails.
template <typename T>
bool at(const std::vector<char> &file, uint64_t offset, T &value) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return true;
}

// Reads a NUL-terminated name at index inside the given string table section; a name whose NUL
// lies outside the section counts as unreadable.
bool text(const std::vector<char> &file, const Elf64_Shdr &strings, uint64_t index, std::string &out) {
    if (index >= strings.sh_size || strings.sh_offset + strings.sh_size > file.size()) return false;
    const char *begin = file.data() + strings.sh_offset + index;
    const char *end = file.data() + strings.sh_offset + strings.sh_size;
    const char *stop = static_cast<const char *>(std::memchr(begin, '\0', end - begin));
    if (stop == nullptr) return false;
    out.assign(begin, stop);
    return true;
}

// The names of the versions the library asks for, by the index that the
// symbol version table uses (from SHT_GNU_verneed).
bool versionsNeeded(const std::vector<char> &file, const std::vector<Elf64_Shdr> &sections,
                    std::map<unsigned, std::string> &names) {
    // The chains are relative: vn_aux counts from its Verneed entry, vna_next from the current
    // Vernaux, and vn_next from the current Verneed; a zero next ends the chain.
    for (const Elf64_Shdr &s : sections) {
        if (s.sh_type != SHT_GNU_verneed) continue;
        // sh_link names the string table that holds the version names.
        if (s.sh_link >= sections.size()) return false;
        uint64_t off = s.sh_offset;
        for (;;) {
            Elf64_Verneed need;
            if (!at(file, off, need)) return false;
            uint64_t auxOff = off + need.vn_aux;
            for (unsigned i = 0; i < need.vn_cnt; ++i) {
                Elf64_Vernaux aux;
                if (!at(file, auxOff, aux)) return false;
                std::string name;
                if (!text(file, sections[s.sh_link], aux.vna_name, name)) return false;
                // Bit 15 is the hidden flag of a version index; the symbol lookup below masks it
                // the same way, so both sides agree.
                names[aux.vna_other & 0x7fff] = name;
                if (aux.vna_next == 0) break;
                auxOff += aux.vna_next;
            }
            if (need.vn_next == 0) break;
            off += need.vn_next;
        }
    }
    return true;
}

}  // namespace

// The %n directive records how many characters the two numbers consumed and does not count toward
// sscanf's result. "GLIBC_2.34" gives used 10 with nothing left, hence {2, 34}, and
// "GLIBC_PRIVATE" matches no number, hence {0, 0}.
std::pair<int, int> glibcVersion(const std::string &version) {
    int major = 0, minor = 0, used = 0;
    if (std::sscanf(version.c_str(), "GLIBC_%d.%d%n", &major, &minor, &used) != 2) return {0, 0};
    const std::string rest = version.substr(used);  // a third number, as in 2.2.5
    // Any remainder must be a dot followed by at least one digit and nothing else: "GLIBC_2.2.5"
    // leaves ".5" and gives {2, 2}, while "GLIBC_2.34x" leaves "x" and gives {0, 0}.
    if (!rest.empty() && (rest.size() < 2 || rest[0] != '.' ||
                          rest.find_first_not_of("0123456789", 1) != std::string::npos))
        return {0, 0};
    return {major, minor};
}

bool readElfDynamic(const std::string &path, ElfDynamic &out, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty buffer, so the header read fails and the
    // error reports it as not being an ELF file.
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    if (!at(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
        error = path + " is not a 64-bit little-endian ELF file";
        return false;
    }
    if (header.e_type != ET_DYN) {
        error = path + " is not a shared library";
        return false;
    }
    // With zero sections nothing is read, and the missing dynamic section is reported further on.
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i)
        if (!at(file, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) {
            error = path + ": section headers beyond the file";
            return false;
        }
    std::map<unsigned, std::string> versionNames;
    if (!versionsNeeded(file, sections, versionNames)) {
        error = path + ": unreadable version needs";
        return false;
    }
    // Only the names are kept in the result; the index map stays local for the version lookups of
    // undefined symbols.
    for (const auto &entry : versionNames) out.versionsNeeded.insert(entry.second);
    const Elf64_Shdr *versionTable = nullptr;
    for (const Elf64_Shdr &s : sections)
        if (s.sh_type == SHT_GNU_versym) versionTable = &s;
    bool sawDynamic = false;
    for (const Elf64_Shdr &s : sections) {
        // The dynamic section and the dynamic symbol table each point through sh_link to their own
        // string table.
        if (s.sh_type != SHT_DYNAMIC && s.sh_type != SHT_DYNSYM) continue;
        if (s.sh_link >= sections.size()) {
            error = path + ": a dynamic section links no string table";
            return false;
        }
        const Elf64_Shdr &strings = sections[s.sh_link];
        if (s.sh_type == SHT_DYNAMIC) {
            sawDynamic = true;
            // The walk stops at DT_NULL or at the first entry beyond the file, whichever comes
            // first.
            for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= s.sh_size; off += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry;
                if (!at(file, s.sh_offset + off, entry)) break;
                if (entry.d_tag == DT_NULL) break;
                std::string name;
                if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH) continue;
                if (!text(file, strings, entry.d_un.d_val, name)) {
                    error = path + ": a dynamic entry names no string";
                    return false;
                }
                (entry.d_tag == DT_NEEDED ? out.needed : out.runpath).insert(name);
            }
        } else {
            // The scan starts at the second entry, because entry 0 of a symbol table is the
            // reserved null symbol.
            for (uint64_t off = sizeof(Elf64_Sym); off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol;
                if (!at(file, s.sh_offset + off, symbol)) break;
                unsigned binding = ELF64_ST_BIND(symbol.st_info);
                // Local symbols are skipped; only global, weak and unique ones can bind across
                // libraries.
                if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
                std::string name;
                if (!text(file, strings, symbol.st_name, name)) {
                    error = path + ": a symbol names no string";
                    return false;
                }
                if (symbol.st_shndx != SHN_UNDEF) {
                    out.exported.insert(name);
                    continue;
                }
                // operator[] creates the entry; a name that appears twice takes the weak flag and
                // version of its later occurrence.
                UndefinedSymbol &undefined = out.undefined[name];
                undefined.weak = binding == STB_WEAK;
                Elf64_Half index = 0;
                // The version table holds one 16-bit index per dynamic symbol. With 24-byte
                // symbols, off 48 is symbol 2, whose index is read at byte 4 of that table.
                if (versionTable && at(file, versionTable->sh_offset + off / sizeof(Elf64_Sym) * sizeof(index), index)) {
                    // Indices absent from the need map (such as 0 and 1) leave the version empty.
                    auto found = versionNames.find(index & 0x7fff);
                    if (found != versionNames.end()) undefined.version = found->second;
                }
            }
        }
    }
    if (!sawDynamic) {
        error = path + " has no dynamic section";
        return false;
    }
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!at(file, header.e_phoff + i * sizeof(Elf64_Phdr), segment)) {
            error = path + ": program headers beyond the file";
            return false;
        }
        // p_memsz also counts the zero-initialised part of the block, which takes no space in the
        // file; with several PT_TLS headers, the last one wins.
        if (segment.p_type == PT_TLS) out.threadLocalBytes = segment.p_memsz;
    }
    return true;
}
