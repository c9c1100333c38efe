// tpl: a small serialiser. A caller describes variables by a format string and
// their addresses (a map), packs their values, writes the packed values as a
// self-describing byte image (memory, a file or a descriptor), and later
// loads such an image into a map of the same format and unpacks the values
// back into the variables.
//
// Format characters: i u c s f I U j v (numbers, bytes and strings), B (byte
// buffer given as a TplBin record), '#' after an item or S(...) (fixed
// length: one int argument per '#'), S(...) (members of one structure whose
// address is the argument), $(...) (a nested structure inside S, laid out in
// place) and A(...) (an array of variable length, packed and unpacked one
// element at a time with its index).
//
// Every failure, including the ones that cannot be recovered from inside a
// call (out of memory, corrupt internal state), is reported through the
// hooks' printer and returned to the caller as an error result; nothing here
// ends the process or writes to standard output.
#pragma once

#include <cstddef>
#include <cstdint>

struct tpl_node;

// The byte buffer of a 'B' item.
struct TplBin {
    void *addr;
    uint32_t sz;
};

// Process-wide hooks read by every tpl function.
struct tpl_hooks {
    int (*oops)(const char *format, ...);           // message printer
    void *(*malloc)(size_t size);
    void *(*realloc)(void *block, size_t size);
    void (*free)(void *block);
    void (*fatal)(const char *format, ...);         // reports; the call then fails
    size_t gather_max;                              // 0 = no limit
};
extern tpl_hooks tpl_hook;

// The text of the last message the default printer received on this thread
// (empty when none); the default printer keeps messages here instead of
// writing them anywhere, so that callers decide where they go.
const char *tpl_last_message();
void tpl_clear_last_message();

// Modes of tpl_dump and tpl_load.
enum : int {
    TPL_FILE = 1,
    TPL_MEM = 2,
    TPL_PREALLOCD = 4,
    TPL_EXCESS_OK = 8,
    TPL_FD = 16,
    TPL_UFREE = 32,
    TPL_GETSIZE = 256,
};

// Flag bits of a map's root.
enum : int {
    TPL_FL_FROM_FILE = 1,
    TPL_FL_FROM_MEM = 2,
    TPL_FL_UFREE = 0x20,
    TPL_FL_PACKED = 0x200,
    TPL_FL_LOADED = 0x400,
    TPL_FL_XENDIAN = 0x800,
    TPL_FL_OLD_STRINGS = 0x1000,
};

// Image check codes of tpl_load (0 = valid image).
enum : int {
    TPL_IMG_TOO_SHORT = -1,
    TPL_IMG_NO_SIGNATURE = -2,
    TPL_IMG_LENGTH_MISMATCH = -3,
    TPL_IMG_BAD_FORMAT_CHAR = -4,
    TPL_IMG_UNTERMINATED_FORMAT = -5,
    TPL_IMG_FORMAT_MISMATCH = -6,
    TPL_IMG_FIXED_LENGTH_MISMATCH = -7,
    TPL_IMG_DATA_PAST_END = -8,
    TPL_IMG_SIZE_MISMATCH = -9,
    TPL_IMG_FIXED_LENGTHS_PAST_END = -10,
    TPL_IMG_BAD_FLAGS = -11,
};

// Builds a map; null after "failed to parse %s\n" or another failure.
tpl_node *tpl_map(const char *format, ...);
// One item of a map built from a list: its format names one variable ("i",
// "f#", "s#", "B", "S(fffff)", ...), `address` is that variable's (the
// structure's for S), and `length` the count of the item's one '#' (0 for an
// item without).
struct TplItem {
    const char *format;
    void *address;
    int length;
};
// The map tpl_map builds of the items' formats one after the other, with
// their addresses and lengths as its arguments: a caller that describes its
// variables in a table builds the format and the arguments from the same
// rows. Null after a failure, as tpl_map; an item whose format names more or
// less than one variable fails ("failed to parse <its format>").
tpl_node *tpl_map_items(const TplItem *items, size_t count);
// Packs the root's items (index 0) or appends one element to the n-th A(...).
int tpl_pack(tpl_node *root, int index);
// Unpacks the root's items (index 0, result 1) or the next element of the
// n-th A(...) (result: elements left before the call, 0 when none); -1 on failure.
int tpl_unpack(tpl_node *root, int index);
// Where tpl_unpack puts the bytes of the map's 'B' items. By default each
// item's bytes go into a block from the hooks' malloc, which the caller
// frees; with a placer, into the place it gives for the item whose TplBin is
// at `bin` (a caller that keeps storage between calls takes no fresh memory
// for each image). The place, of at least `size` bytes, is the caller's;
// a null place fails the unpack ("out of memory"). A null placer restores
// the default.
using tpl_bin_placer = void *(*)(void *context, const TplBin *bin, size_t size);
void tpl_place_bins(tpl_node *root, tpl_bin_placer placer, void *context);
// Releases the map, its packed data and a loaded image it owns.
void tpl_free(tpl_node *root);

// Writes the packed map as an image:
//   TPL_MEM: void **address, size_t *size (allocated through the hooks)
//   TPL_MEM | TPL_PREALLOCD: void *buffer, size_t bufferSize
//   TPL_GETSIZE: size_t *size
//   TPL_FILE: const char *path
//   TPL_FD: int descriptor
// 0, or -1.
int tpl_dump(tpl_node *root, int mode, ...);
// The image of the variables as they hold now, without packing them first:
// the same bytes as tpl_pack(root, 0) and a dump would give, but no copy of
// them is made on the way (an image of megabytes costs no megabytes of new
// memory). For maps without A(...), whose elements exist only as packed.
//   tpl_measure: *size receives the image's size.
//   tpl_write: the image into the caller's buffer of bufferSize bytes; a
//   shorter buffer than the image is refused ("tpl_write: buffer too small,
//   need N bytes") and left as it was. `size`, when given, receives the
//   image's size, also when the buffer is too short for it.
// 0, or -1.
int tpl_measure(tpl_node *root, size_t *size);
int tpl_write(tpl_node *root, void *buffer, size_t bufferSize, size_t *size = nullptr);
// Loads an image into the map:
//   TPL_MEM [| TPL_EXCESS_OK | TPL_UFREE]: const void *address, size_t size
//   TPL_FILE [| TPL_EXCESS_OK]: const char *path
//   TPL_FD: int descriptor
// 0, or -1 (the message names the reason).
int tpl_load(tpl_node *root, int mode, ...);
// The image check alone: 0 or one of the TPL_IMG_* codes.
int tpl_check_image(tpl_node *root, const void *image, size_t size, int mode);
// Byte length of the data of the root (or an A node) at data position
// `data` of the loaded image: 0 and *length, or -1 when it runs past the end.
int tpl_serlen(tpl_node *root, tpl_node *node, const void *data, size_t *length);

// Whole images out of a byte stream. Callback: (image, size, data) -> a
// negative value aborts.
typedef int (*tpl_gather_cb)(void *image, size_t size, void *data);
// Partial image kept between calls of modes 2 and 3 (zero-initialise; the
// caller releases `bytes` through the hooks when done).
struct tpl_gather_t {
    char *bytes;
    size_t length;
};
//   1 blocking descriptor: int fd, void **image, size_t *size -> 1 image, 0 end of input, <0 error
//   2 non-blocking descriptor: int fd, tpl_gather_t *partial, tpl_gather_cb, void *data
//   3 memory: const void *bytes, size_t length, tpl_gather_t *partial, tpl_gather_cb, void *data
int tpl_gather(int mode, ...);
