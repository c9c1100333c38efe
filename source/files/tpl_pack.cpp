// tpl packing and unpacking: the image encoding of the mapped items, written
// from the variables and read back into them.
#include <sys/mman.h>

#include <cstring>
#include <new>

#include "files/tpl_internal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Where encoded bytes go: appended to a packed copy, counted, or written
// straight into an image the size of which was counted before.
struct AppendBytes {
    // The referenced vector must outlive the sink, since each put appends to it directly.
    Bytes &out;
    void put(const void *bytes, size_t size) {
        const auto *from = static_cast<const unsigned char *>(bytes);
        out.insert(out.end(), from, from + size);
    }
};
// Only adds up lengths and ignores the bytes, so running the encoders through it gives the exact
// image size without writing anything.
struct CountBytes {
    size_t size = 0;
    void put(const void *, size_t bytes) { size += bytes; }
};
// The same call counts and writes the same variables, so the bytes fit.
struct PlaceBytes {
    // The caller must provide room for everything counted beforehand; each put advances this
    // pointer past the bytes it copied.
    unsigned char *at;
    void put(const void *bytes, size_t size) {
        std::memcpy(at, bytes, size);
        at += size;
    }
};

// Length and count words are written in host byte order; a reader flagged as opposite-endian swaps
// them back in readU32.
template <class Sink>
void putU32(Sink &out, uint32_t value) {
    out.put(&value, 4);
}

// Stored lengths are 32-bit words, so any larger size goes to tplFatal instead of being truncated.
uint32_t checkedU32(size_t value) {
    if (value > UINT32_MAX) tplFatal("item too large for an image\n");
    return static_cast<uint32_t>(value);
}

// One item of the variables (structure instance `offset` bytes on) in image encoding.
template <class Sink>
void encodeValue(const tpl_node *node, size_t offset, Sink &out) {
    // A nonzero offset selects a later structure instance of a repetition, e.g. stride 16 and r 2
    // reads 32 bytes past the variable.
    const char *address = node->addr + offset;
    size_t n = static_cast<size_t>(node->num);
    if (tplFixedKind(node->kind)) {
        // Fixed kinds are copied raw, num elements of tplKindSize each: num 3 of a 4-byte kind
        // gives 12 bytes.
        out.put(address, tplKindSize(node->kind) * n);
    } else if (node->kind == TPL_KIND_STRING) {
        for (size_t k = 0; k < n; ++k) {
            const char *text;
            // The pointer is copied out with memcpy because the slot inside the variables may not
            // be aligned for a char pointer.
            std::memcpy(&text, address + k * sizeof(char *), sizeof text);
            if (text == nullptr) {
                // A null string is stored as a length word of 0, which the decoder turns back into
                // a null pointer.
                putU32(out, 0);
                continue;
            }
            size_t length = std::strlen(text);
            // The length word counts the terminator but the terminator is not stored: "ab" gives
            // word 3 followed by 2 bytes.
            putU32(out, checkedU32(length + 1));
            out.put(text, length);
        }
    } else if (node->kind == TPL_KIND_BIN) {
        TplBin bin;
        std::memcpy(&bin, address, sizeof bin);
        if (bin.addr == nullptr && bin.sz != 0) tplFatal("buffer of %u bytes without an address\n", bin.sz);
        // A buffer is its 32-bit size word followed by that many bytes; an empty buffer is only
        // the word.
        putU32(out, bin.sz);
        if (bin.sz != 0) out.put(bin.addr, bin.sz);
    } else {
        tplFatal("unsupported format character\n");
    }
}

// The root's item `i` (for a repetition, the second and later structures)
// from its variables; nothing for an A node, whose elements are packed.
template <class Sink>
void encodeRootItem(tpl_node *root, size_t i, Sink &out) {
    tpl_node *node = root->children[i];
    if (node->kind == TPL_KIND_POUND) {
        // r starts at 1 because instance 0 of each member was already encoded at offset 0 when the
        // loop reached that member earlier; with num 3 the members are then encoded at stride and
        // 2*stride.
        for (int r = 1; r < node->num; ++r)
            for (size_t m = node->firstMember; m < i; ++m)
                encodeValue(root->children[m], node->stride * static_cast<size_t>(r), out);
    } else if (node->kind != TPL_KIND_ARRAY) {
        encodeValue(node, 0, out);
    }
}

void encodeArrayElements(tpl_node *array, Bytes &out) {
    AppendBytes sink{out};
    // An array's image is its element count followed by the element bytes in the order they were
    // packed.
    putU32(sink, checkedU32(array->elements.size()));
    for (const Bytes &element : array->elements) out.insert(out.end(), element.begin(), element.end());
}

// One element of an A node from its variables; nested arrays hand over (and
// drop) the elements packed into them so far.
void encodeElement(tpl_node *parent, Bytes &out) {
    AppendBytes sink{out};
    for (size_t i = 0; i < parent->children.size(); ++i) {
        tpl_node *node = parent->children[i];
        if (node->kind == TPL_KIND_POUND) {
            for (int r = 1; r < node->num; ++r)
                for (size_t m = node->firstMember; m < i; ++m)
                    encodeValue(parent->children[m], node->stride * static_cast<size_t>(r), sink);
        } else if (node->kind == TPL_KIND_ARRAY) {
            // The nested elements are moved into this parent element and then cleared, so each
            // parent element carries only the nested elements packed since the previous parent
            // element; serOsz, the running byte total of elements, restarts with them.
            encodeArrayElements(node, out);
            node->elements.clear();
            node->serOsz = 0;
        } else {
            encodeValue(node, 0, sink);
        }
    }
}

bool take(TplReader &reader, size_t bytes) {
    // On too few bytes the position is left unchanged and false returned, so callers decide
    // whether a short image is fatal.
    if (static_cast<size_t>(reader.end - reader.pos) < bytes) return false;
    reader.pos += bytes;
    return true;
}

bool readU32(TplReader &reader, uint32_t &value) {
    if (static_cast<size_t>(reader.end - reader.pos) < 4) return false;
    std::memcpy(&value, reader.pos, 4);
    // Swapped only when the image was written in the other byte order.
    if (reader.swap) value = __builtin_bswap32(value);
    reader.pos += 4;
    return true;
}

// Characters of a stored string of length word L.
size_t stringCharacters(const TplReader &reader, uint32_t length) {
    // Old-style images store the character count itself and 0 means an empty string; otherwise 0
    // is a null string and L means L-1 characters.
    if (reader.oldStrings) return length;
    return length > 0 ? length - 1 : 0;
}

// Skips one item without touching the variables, following exactly the layout encodeValue writes;
// returns false if the image ends first.
bool valueLength(const tpl_node *node, TplReader &reader) {
    size_t n = static_cast<size_t>(node->num);
    if (tplFixedKind(node->kind)) return take(reader, tplKindSize(node->kind) * n);
    if (node->kind == TPL_KIND_STRING) {
        for (size_t k = 0; k < n; ++k) {
            uint32_t length;
            if (!readU32(reader, length) || !take(reader, stringCharacters(reader, length))) return false;
        }
        return true;
    }
    if (node->kind == TPL_KIND_BIN) {
        uint32_t size;
        return readU32(reader, size) && take(reader, size);
    }
    tplFatal("unsupported format character\n");
}

bool arrayLength(tpl_node *array, TplReader &reader) {
    uint32_t count;
    if (!readU32(reader, count)) return false;
    // Each element is skipped through tplChildrenLength, which recurses into nested arrays.
    for (uint32_t k = 0; k < count; ++k)
        if (!tplChildrenLength(array, reader)) return false;
    return true;
}

void *allocateOrFail(size_t size) {
    // Strings and buffers read back are allocated through tpl_hook.malloc, so they must be
    // released through the matching hook.
    void *block = tpl_hook.malloc(size);
    if (block == nullptr) tplFatal("out of memory\n");
    return block;
}

void decodeValue(const tpl_node *node, size_t offset, TplReader &reader) {
    char *address = node->addr + offset;
    size_t n = static_cast<size_t>(node->num);
    if (tplFixedKind(node->kind)) {
        size_t size = tplKindSize(node->kind);
        // The data start is taken before take, because take advances the position.
        const unsigned char *from = reader.pos;
        if (!take(reader, size * n)) tplFatal("image data ends early\n");
        std::memcpy(address, from, size * n);
        if (reader.swap)
            for (size_t k = 0; k < n; ++k)
                for (size_t a = 0, b = size - 1; a < b; ++a, --b) std::swap(address[k * size + a], address[k * size + b]);
    } else if (node->kind == TPL_KIND_STRING) {
        for (size_t k = 0; k < n; ++k) {
            uint32_t length;
            if (!readU32(reader, length)) tplFatal("image data ends early\n");
            char *text = nullptr;
            // Allocation happens for every old-style length, so an old-style 0 yields an empty
            // string while a new-style 0 leaves the pointer null.
            if (length > 0 || reader.oldStrings) {
                size_t characters = stringCharacters(reader, length);
                const unsigned char *from = reader.pos;
                if (!take(reader, characters)) tplFatal("image data ends early\n");
                // One extra byte holds the terminator that the image does not store.
                text = static_cast<char *>(allocateOrFail(characters + 1));
                std::memcpy(text, from, characters);
                text[characters] = '\0';
            }
            std::memcpy(address + k * sizeof(char *), &text, sizeof text);
        }
    } else if (node->kind == TPL_KIND_BIN) {
        uint32_t size;
        if (!readU32(reader, size)) tplFatal("image data ends early\n");
        const unsigned char *from = reader.pos;
        if (!take(reader, size)) tplFatal("image data ends early\n");
        TplBin bin{nullptr, size};
        if (size != 0) {
            const TplRoot *root = reader.root;
            if (root != nullptr && root->placer != nullptr) {
                // A placer on the root chooses the destination; it receives the variable's current
                // TplBin and the size, and a null result is treated as out of memory.
                bin.addr = root->placer(root->placerContext, reinterpret_cast<const TplBin *>(address), size);
                if (bin.addr == nullptr) tplFatal("out of memory\n");
            } else {
                bin.addr = allocateOrFail(size);
            }
            // The bytes are copied only after the destination is chosen, and the TplBin is written
            // back to the variable last.
            std::memcpy(bin.addr, from, size);
        }
        std::memcpy(address, &bin, sizeof bin);
    } else {
        tplFatal("unsupported format character\n");
    }
}

// Records where an A node's elements start, and skips them.
void prepareArray(tpl_node *array, TplReader &reader) {
    uint32_t count;
    if (!readU32(reader, count)) tplFatal("image data ends early\n");
    // Marks the array as reachable for tpl_unpack with its element count and the position of its
    // first element.
    array->unpackReady = true;
    array->unpackLeft = count;
    array->unpackPos = reader.pos;
    // All elements are skipped here so the reader lands on the item that follows the array.
    for (uint32_t k = 0; k < count; ++k)
        if (!tplChildrenLength(array, reader)) tplFatal("image data ends early\n");
}

// Decodes one element of parent in the same order encodeElement writes it; nested arrays are only
// positioned, to be read by later tpl_unpack calls on their own index.
void decodeChildren(tpl_node *parent, TplReader &reader) {
    for (size_t i = 0; i < parent->children.size(); ++i) {
        tpl_node *node = parent->children[i];
        if (node->kind == TPL_KIND_POUND) {
            for (int r = 1; r < node->num; ++r)
                for (size_t m = node->firstMember; m < i; ++m)
                    decodeValue(parent->children[m], node->stride * static_cast<size_t>(r), reader);
        } else if (node->kind == TPL_KIND_ARRAY) {
            prepareArray(node, reader);
        } else {
            decodeValue(node, 0, reader);
        }
    }
}

TplReader readerAtData(tpl_node *root) {
    const TplRoot &r = *root->root;
    // The data of the root starts serOsz bytes into the image, i.e. just after the header, and
    // reading stops at the image end.
    TplReader reader{r.image + root->serOsz, r.image + r.imageSize, (r.flags & TPL_FL_XENDIAN) != 0,
                     (r.flags & TPL_FL_OLD_STRINGS) != 0, &r};
    return reader;
}

void resetArrays(tpl_node *node) {
    for (tpl_node *child : node->children) {
        // The reset recurses through every descendant, so after it an array needs its parent
        // unpacked again before it can be read.
        child->unpackReady = false;
        child->unpackPos = nullptr;
        child->unpackLeft = 0;
        resetArrays(child);
    }
}

// Writes a packed-but-not-loaded map to a memory image of its own and loads it.
bool loadOwnImage(tpl_node *root) {
    void *image = nullptr;
    size_t size = 0;
    if (tpl_dump(root, TPL_MEM, &image, &size) != 0) return false;
    // TPL_UFREE hands the dumped buffer to the map, so tplDropData frees it later; only when
    // loading fails is it freed here.
    if (tpl_load(root, TPL_MEM | TPL_UFREE, image, size) != 0) {
        tpl_hook.free(image);
        return false;
    }
    return true;
}

template <class Body>
int guarded(int failure, Body body) {
    try {
        return body();
    } catch (const TplFailure &) {
        return failure;
    } catch (const std::bad_alloc &) {
        tpl_hook.fatal("%s", "out of memory\n");
        return failure;
    }
}

}  // namespace

// Skips exactly one element of parent, mirroring encodeElement, and returns false as soon as the
// image runs short.
bool tplChildrenLength(tpl_node *parent, TplReader &reader) {
    for (size_t i = 0; i < parent->children.size(); ++i) {
        tpl_node *node = parent->children[i];
        if (node->kind == TPL_KIND_POUND) {
            for (int r = 1; r < node->num; ++r)
                for (size_t m = node->firstMember; m < i; ++m)
                    if (!valueLength(parent->children[m], reader)) return false;
        } else if (node->kind == TPL_KIND_ARRAY) {
            if (!arrayLength(node, reader)) return false;
        } else if (!valueLength(node, reader)) {
            return false;
        }
    }
    return true;
}

// Walks the root items only to record where each top-level A node's elements begin; every other
// item is skipped, and a short image is fatal.
void tplPrepareRootArrays(tpl_node *root) {
    resetArrays(root);
    TplReader reader = readerAtData(root);
    for (size_t i = 0; i < root->children.size(); ++i) {
        tpl_node *node = root->children[i];
        if (node->kind == TPL_KIND_ARRAY) {
            prepareArray(node, reader);
        } else if (node->kind == TPL_KIND_POUND) {
            for (int r = 1; r < node->num; ++r)
                for (size_t m = node->firstMember; m < i; ++m)
                    if (!valueLength(root->children[m], reader)) tplFatal("image data ends early\n");
        } else if (!valueLength(node, reader)) {
            tplFatal("image data ends early\n");
        }
    }
}

void tplDropData(tpl_node *root) {
    TplRoot &r = *root->root;
    // A mapped file is unmapped; a memory image is freed only when its ownership was passed in
    // with TPL_FL_UFREE.
    if (r.mapped != nullptr) munmap(r.mapped, r.mappedSize);
    else if ((r.flags & TPL_FL_UFREE) != 0 && r.image != nullptr) tpl_hook.free(const_cast<unsigned char *>(r.image));
    r.mapped = nullptr;
    r.mappedSize = 0;
    r.image = nullptr;
    r.imageSize = 0;
    // Every flag describing the loaded or packed image is cleared; the packed copies held by the
    // nodes stay as they are.
    r.flags &= ~(TPL_FL_FROM_FILE | TPL_FL_FROM_MEM | TPL_FL_UFREE | TPL_FL_LOADED | TPL_FL_PACKED | TPL_FL_XENDIAN |
                 TPL_FL_OLD_STRINGS);
    resetArrays(root);
}

size_t tplImageSize(tpl_node *root) {
    // Starts from serOsz, the header length, then adds 4 count bytes plus the element bytes for
    // each A node and the packed bytes of every other item.
    size_t size = root->serOsz;
    for (tpl_node *node : root->children) {
        if (node->kind == TPL_KIND_ARRAY) {
            size += 4;
            for (const Bytes &element : node->elements) size += element.size();
        } else {
            size += node->packed.size();
        }
    }
    return size;
}

namespace {

// The image's header (signature, flags, length, format and fixed lengths);
// where its data starts.
unsigned char *writeHeader(const TplRoot &r, unsigned char *out, size_t size) {
    std::memcpy(out, "tpl", 3);
    // Byte 3 is 2 when the format contains 's' and 0 otherwise.
    out[3] = r.format.find('s') != std::string::npos ? 2 : 0;
    uint32_t total = static_cast<uint32_t>(size);
    std::memcpy(out + 4, &total, 4);
    // The format is stored with its terminating zero, followed by one 32-bit word per fixed
    // length.
    std::memcpy(out + 8, r.format.c_str(), r.format.size() + 1);
    unsigned char *p = out + 8 + r.format.size() + 1;
    for (uint32_t length : r.fixedLengths) {
        std::memcpy(p, &length, 4);
        p += 4;
    }
    return p;
}

// A map whose variables alone make its image: one without A(...), whose
// elements exist only as packed.
bool writesFromVariables(tpl_node *root, const char *call) {
    if (root == nullptr || root->root == nullptr) return false;
    // Only maps without A(...) items qualify; with any, the call is refused with a message, while
    // a null root fails silently.
    if (root->root->arrays.empty()) return true;
    tpl_hook.oops("%s: the map has A(...) items, whose elements are only packed\n", call);
    return false;
}

// The size of the image of the variables as they are now.
size_t imageSizeOfVariables(tpl_node *root) {
    CountBytes count;
    // Uses the same encodeRootItem calls that tpl_write makes with PlaceBytes, so the counted size
    // matches the written bytes exactly.
    for (size_t i = 0; i < root->children.size(); ++i) encodeRootItem(root, i, count);
    const size_t size = root->serOsz + count.size;
    // The header stores the total as a 32-bit word, so a larger image is refused.
    if (size > UINT32_MAX) tplFatal("image of %zu bytes too large\n", size);
    return size;
}

}  // namespace

int tpl_measure(tpl_node *root, size_t *size) {
    if (size == nullptr || !writesFromVariables(root, "tpl_measure")) return -1;
    return guarded(-1, [&] {
        *size = imageSizeOfVariables(root);
        return 0;
    });
}

// The needed size is reported even when the buffer is too small, so a caller can retry with a
// buffer of that size.
int tpl_write(tpl_node *root, void *buffer, size_t bufferSize, size_t *imageSize) {
    if (buffer == nullptr || !writesFromVariables(root, "tpl_write")) return -1;
    return guarded(-1, [&] {
        const size_t size = imageSizeOfVariables(root);
        if (imageSize != nullptr) *imageSize = size;
        if (bufferSize < size) {
            tpl_hook.oops("tpl_write: buffer too small, need %zu bytes\n", size);
            return -1;
        }
        auto *out = static_cast<unsigned char *>(buffer);
        // Item bytes are placed straight after the header that writeHeader returns the end of.
        PlaceBytes sink{writeHeader(*root->root, out, size)};
        for (size_t i = 0; i < root->children.size(); ++i) encodeRootItem(root, i, sink);
        return 0;
    });
}

// Builds the image from the packed copies, not the variables; out must hold the size tplImageSize
// returned.
void tplWriteImage(tpl_node *root, unsigned char *out, size_t size) {
    unsigned char *p = writeHeader(*root->root, out, size);
    for (tpl_node *node : root->children) {
        if (node->kind == TPL_KIND_ARRAY) {
            Bytes counted;
            encodeArrayElements(node, counted);
            std::memcpy(p, counted.data(), counted.size());
            p += counted.size();
        } else if (!node->packed.empty()) {
            std::memcpy(p, node->packed.data(), node->packed.size());
            p += node->packed.size();
        }
    }
}

int tpl_pack(tpl_node *root, int index) {
    if (root == nullptr || root->root == nullptr || index < 0 ||
        static_cast<size_t>(index) > root->root->arrays.size()) {
        tpl_hook.oops("invalid index %d to tpl_pack\n", index);
        return -1;
    }
    return guarded(-1, [&] {
        // Packing after a load discards the loaded image first, so later unpacks read the newly
        // packed data.
        if ((root->root->flags & TPL_FL_LOADED) != 0) tplDropData(root);
        if (index == 0) {
            // Every item is encoded before any packed copy is replaced, so a
            // failure keeps the previous packed data.
            std::vector<Bytes> fresh(root->children.size());
            for (size_t i = 0; i < root->children.size(); ++i) {
                AppendBytes sink{fresh[i]};
                encodeRootItem(root, i, sink);
            }
            for (size_t i = 0; i < root->children.size(); ++i) root->children[i]->packed.swap(fresh[i]);
        } else {
            tpl_node *array = root->root->arrays[static_cast<size_t>(index) - 1];
            Bytes element;
            encodeElement(array, element);
            // serOsz keeps the running byte total of this array's packed elements.
            array->serOsz += element.size();
            array->elements.push_back(std::move(element));
        }
        root->root->flags |= TPL_FL_PACKED;
        return 0;
    });
}

int tpl_unpack(tpl_node *root, int index) {
    if (root == nullptr || root->root == nullptr || index < 0 ||
        static_cast<size_t>(index) > root->root->arrays.size()) {
        tpl_hook.oops("invalid index %d to tpl_unpack\n", index);
        return -1;
    }
    return guarded(-1, [&] {
        TplRoot &r = *root->root;
        if ((r.flags & TPL_FL_LOADED) == 0) {
            // A map that was packed but never loaded is dumped to memory and loaded, so unpacking
            // can read back what was just packed.
            if ((r.flags & TPL_FL_PACKED) == 0 || !loadOwnImage(root)) return -1;
        }
        if (index == 0) {
            TplReader reader = readerAtData(root);
            // Unpacking the root also positions the top-level arrays, so it has to come before
            // unpacking any of them.
            decodeChildren(root, reader);
            return 1;
        }
        tpl_node *array = r.arrays[static_cast<size_t>(index) - 1];
        if (!array->unpackReady) tplFatal("must unpack parent of node before node itself\n");
        if (array->unpackLeft == 0) return 0;
        TplReader reader = readerAtData(root);
        // Resumes at the element after the one decoded by the previous call.
        reader.pos = array->unpackPos;
        decodeChildren(array, reader);
        array->unpackPos = reader.pos;
        // Returns the number of elements left including this one: with 3 elements the calls return
        // 3, 2, 1 and then 0.
        int left = array->unpackLeft > INT32_MAX ? INT32_MAX : static_cast<int>(array->unpackLeft);
        --array->unpackLeft;
        return left;
    });
}
