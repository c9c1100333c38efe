// The serialiser's map records and the helpers its files share.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "files/tpl.h"

enum : int {
    TPL_KIND_ROOT = 0,
    TPL_KIND_INT32 = 1,
    TPL_KIND_UINT32 = 2,
    TPL_KIND_BYTE = 3,
    TPL_KIND_STRING = 4,
    TPL_KIND_ARRAY = 5,
    TPL_KIND_BIN = 6,
    TPL_KIND_DOUBLE = 7,
    TPL_KIND_INT64 = 8,
    TPL_KIND_UINT64 = 9,
    TPL_KIND_INT16 = 10,
    TPL_KIND_UINT16 = 11,
    TPL_KIND_POUND = 12,
};

// What the root alone carries.
struct TplRoot {
    int flags = 0;
    std::vector<tpl_node *> arrays;           // the A nodes; index n is arrays[n - 1]
    std::string format;
    std::vector<uint32_t> fixedLengths;       // one per '#', in format order
    // The loaded image (a mapped file, the caller's memory or an owned copy).
    const unsigned char *image = nullptr;
    size_t imageSize = 0;
    void *mapped = nullptr;
    size_t mappedSize = 0;
    // Where unpacked 'B' items go (tpl_place_bins); null: the hooks' malloc.
    tpl_bin_placer placer = nullptr;
    void *placerContext = nullptr;
};

struct tpl_node {
    int kind = TPL_KIND_ROOT;
    char *addr = nullptr;                     // the mapped variable (structure members: computed)
    int num = 1;                              // elements (product of the '#' counts)
    size_t serOsz = 0;                        // root: header size; A: size of its packed elements
    tpl_node *parent = nullptr;
    std::vector<tpl_node *> children;         // owned

    // Packed copy: this item's bytes in image encoding. For a repetition
    // node: the members of the second and later structures.
    std::vector<unsigned char> packed;

    // A nodes: the packed elements, each in image encoding, and the read
    // cursor of unpacking (set once the parent has been unpacked).
    std::vector<std::vector<unsigned char>> elements;
    bool unpackReady = false;
    const unsigned char *unpackPos = nullptr;
    uint32_t unpackLeft = 0;

    // Repetition nodes: the structure's stride and its first member (index in
    // the parent's children; the members end just before this node).
    size_t stride = 0;
    size_t firstMember = 0;

    TplRoot *root = nullptr;                  // only in the root
};

// Thrown after an unrecoverable failure has been reported; every public
// entry point turns it into its error result.
struct TplFailure {};

[[noreturn]] void tplFatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
size_t tplKindSize(int kind);
bool tplFixedKind(int kind);

// Image encoding and decoding (tpl_pack.cpp).
struct TplReader {
    const unsigned char *pos;
    const unsigned char *end;
    bool swap;
    bool oldStrings;
    const TplRoot *root = nullptr;   // its bin placer, where unpacking
};
void tplDropData(tpl_node *root);
size_t tplImageSize(tpl_node *root);
void tplWriteImage(tpl_node *root, unsigned char *out, size_t size);
// Length of the data of a root or A element's children starting at pos; false when past the end.
bool tplChildrenLength(tpl_node *parent, TplReader &reader);
void tplPrepareRootArrays(tpl_node *root);
