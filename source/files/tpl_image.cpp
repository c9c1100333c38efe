// tpl images: writing a packed map as an image (memory, preallocated buffer,
// size only, file, descriptor) and loading an image back after checking it
// against the map.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "files/tpl_internal.h"

namespace {

// These are the only characters tpl_check_image accepts in an image's format text, before
// comparing it with the map.
const char kFormatCharacters[] = "AS($)BiucsfIUjv#";

// Runs body and turns TplFailure (already reported) and bad_alloc into -1, so no exception leaves
// a public entry point.
template <class Body>
int guarded(Body body) {
    try {
        return body();
    } catch (const TplFailure &) {
        return -1;
    } catch (const std::bad_alloc &) {
        tpl_hook.fatal("%s", "out of memory\n");
        return -1;
    }
}

// Creates or truncates the file, maps it shared and writes the image straight into the mapping,
// then flushes it with msync. The descriptor is closed on every path after open succeeds.
int dumpToFile(tpl_node *root, size_t size, const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0664);
    if (fd < 0) {
        tpl_hook.oops("Couldn't open file %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    // The file gets its length before the mapping is written, so that no
    // page of the mapping lies beyond the end of the file.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        tpl_hook.oops("ftruncate failed: %s\n", std::strerror(errno));
        close(fd);
        return -1;
    }
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        tpl_hook.oops("Failed to mmap %s: %s\n", path, std::strerror(errno));
        close(fd);
        return -1;
    }
    // The image is written in place through the mapping; no separate buffer is used.
    tplWriteImage(root, static_cast<unsigned char *>(map), size);
    int result = 0;
    if (msync(map, size, MS_SYNC) != 0) {
        tpl_hook.oops("msync failed on fd %d: %s\n", fd, std::strerror(errno));
        result = -1;
    }
    if (munmap(map, size) != 0) {
        tpl_hook.oops("munmap failed on fd %d: %s\n", fd, std::strerror(errno));
        result = -1;
    }
    close(fd);
    return result;
}

// Builds the whole image in memory before writing. For a regular file it records the current
// offset, so a failed write can truncate back to where it started.
int dumpToDescriptor(tpl_node *root, size_t size, int fd) {
    std::vector<unsigned char> image(size);
    tplWriteImage(root, image.data(), size);
    struct stat info {};
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // lseek gives -1 on failure; the before >= 0 test below skips the rewind then.
    off_t before = regular ? lseek(fd, 0, SEEK_CUR) : 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, image.data() + done, size - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A write of 0 bytes is treated as an error, so the loop cannot spin without progress.
        if (n <= 0) {
            tpl_hook.oops("error writing to fd %d: %s\n", fd, std::strerror(errno));
            if (regular && before >= 0 && ftruncate(fd, before) != 0)
                tpl_hook.oops("can't rewind: %s\n", std::strerror(errno));
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// memcpy reads 4 bytes from any alignment; swap reverses them for an image stored in the other
// byte order.
uint32_t readU32(const unsigned char *p, bool swap) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return swap ? __builtin_bswap32(value) : value;
}

// Loads a checked image: the map refers to it from now on.
int loadChecked(tpl_node *root, const unsigned char *image, size_t size, int mode, const char *path) {
    // On failure this returns the check's code. The message names the path when there is one, and
    // only file loads report the array-length mismatch separately.
    int code = tpl_check_image(root, image, size, mode);
    if (code != 0) {
        if (path != nullptr) {
            if (code == TPL_IMG_FORMAT_MISMATCH) tpl_hook.oops("%s: format signature mismatch\n", path);
            else if (code == TPL_IMG_FIXED_LENGTH_MISMATCH) tpl_hook.oops("%s: array lengths mismatch\n", path);
            else tpl_hook.oops("%s: not a valid tpl file\n", path);
        } else {
            tpl_hook.oops(code == TPL_IMG_FORMAT_MISMATCH ? "format signature mismatch\n" : "not a valid tpl file\n");
        }
        return code;
    }
    TplRoot &r = *root->root;
    r.image = image;
    r.imageSize = size;
    // With TPL_EXCESS_OK the buffer may run past the image. imageSize takes the stored length, so
    // later bounds (tpl_serlen) ignore the trailing bytes.
    if ((mode & TPL_EXCESS_OK) != 0) r.imageSize = readU32(image + 4, (image[3] & 1) != 0);
    r.flags |= TPL_FL_LOADED;
    if ((image[3] & 1) != 0) r.flags |= TPL_FL_XENDIAN;
    // A clear bit 1 in the flags byte selects the old string encoding for reading.
    if ((image[3] & 2) == 0) r.flags |= TPL_FL_OLD_STRINGS;
    return 0;
}

}  // namespace

// Checks the layout: "tpl", a flags byte, a 4-byte length, the NUL-terminated format, one 4-byte
// count per '#', then the data. It returns 0 or the first TPL_IMG_ code found. Example: format "i"
// gives an 8 + 1 + 1 = 10-byte header plus 4 data bytes, 14 bytes in all.
int tpl_check_image(tpl_node *root, const void *address, size_t size, int mode) {
    const auto *image = static_cast<const unsigned char *>(address);
    const TplRoot &r = *root->root;
    // 9 bytes is the 8-byte header plus at least the format's terminating NUL.
    if (image == nullptr || size < 9) return TPL_IMG_TOO_SHORT;
    if (std::memcmp(image, "tpl", 3) != 0) return TPL_IMG_NO_SIGNATURE;
    // Only bits 0 and 1 of the flags byte are defined.
    if (image[3] > 3) return TPL_IMG_BAD_FLAGS;
    bool swap = (image[3] & 1) != 0;
    size_t stored = readU32(image + 4, swap);
    bool excess = (mode & TPL_EXCESS_OK) != 0;
    // Without TPL_EXCESS_OK the stored length must equal the given size; with it, the stored
    // length may be smaller.
    if (excess ? stored > size : stored != size) return TPL_IMG_LENGTH_MISMATCH;
    size = stored;   // nothing past the stored length belongs to the image
    size_t p = 8;
    for (; p < size && image[p] != '\0'; ++p)
        if (std::strchr(kFormatCharacters, image[p]) == nullptr) return TPL_IMG_BAD_FORMAT_CHAR;
    // No NUL was found within the stored length.
    if (p >= size) return TPL_IMG_UNTERMINATED_FORMAT;
    // The image's format text must match the map's byte for byte.
    if (r.format.size() != p - 8 || std::memcmp(image + 8, r.format.data(), r.format.size()) != 0)
        return TPL_IMG_FORMAT_MISMATCH;
    ++p;
    // After the NUL, p is at most size, so this subtraction cannot wrap.
    if (size - p < 4 * r.fixedLengths.size()) return TPL_IMG_FIXED_LENGTHS_PAST_END;
    for (uint32_t length : r.fixedLengths) {
        if (readU32(image + p, swap) != length) return TPL_IMG_FIXED_LENGTH_MISMATCH;
        p += 4;
    }
    TplReader reader{image + p, image + size, swap, (image[3] & 2) == 0};
    if (!tplChildrenLength(root, reader)) return TPL_IMG_DATA_PAST_END;
    // The data must end exactly at the stored length; leftover bytes are an error too.
    if (reader.pos != image + size) return TPL_IMG_SIZE_MISMATCH;
    return 0;
}

// Measures loaded data starting at data. For the root this covers its children; for an A node it
// covers a 4-byte element count and then that many elements. It returns 0 with the byte count in
// length, or -1.
int tpl_serlen(tpl_node *root, tpl_node *node, const void *data, size_t *length) {
    if (root == nullptr || root->root == nullptr || node == nullptr || data == nullptr || length == nullptr) return -1;
    return guarded([&] {
        if (node != root && node->kind != TPL_KIND_ARRAY) tplFatal("internal error in tpl_serlen\n");
        const TplRoot &r = *root->root;
        if ((r.flags & TPL_FL_LOADED) == 0) return -1;
        const auto *start = static_cast<const unsigned char *>(data);
        // data must point into the loaded image, so the reader's end bound also holds for it.
        if (start < r.image || start > r.image + r.imageSize) return -1;
        TplReader reader{start, r.image + r.imageSize, (r.flags & TPL_FL_XENDIAN) != 0,
                         (r.flags & TPL_FL_OLD_STRINGS) != 0};
        bool inside = true;
        if (node == root) {
            inside = tplChildrenLength(root, reader);
        } else {
            uint32_t count = 0;
            // There must be room for the element count before it is read.
            if (r.image + r.imageSize - start < 4) return -1;
            count = readU32(start, reader.swap);
            reader.pos += 4;
            for (uint32_t k = 0; inside && k < count; ++k) inside = tplChildrenLength(node, reader);
        }
        if (!inside) return -1;
        *length = static_cast<size_t>(reader.pos - start);
        return 0;
    });
}

// Mode bits are tested in order: TPL_MEM (with or without TPL_PREALLOCD), then TPL_GETSIZE,
// TPL_FILE and TPL_FD; the first one set wins. A loaded map is refused.
int tpl_dump(tpl_node *root, int mode, ...) {
    if (root == nullptr || root->root == nullptr) return -1;
    if ((root->root->flags & TPL_FL_LOADED) != 0) {
        tpl_hook.oops("error: tpl_dump called for a loaded tpl\n");
        return -1;
    }
    va_list args;
    va_start(args, mode);
    int result = guarded([&] {
        size_t size = tplImageSize(root);
        // The image's length field has 4 bytes, so a larger image cannot be described.
        if (size > UINT32_MAX) tplFatal("image of %zu bytes too large\n", size);
        if ((mode & TPL_MEM) != 0) {
            if ((mode & TPL_PREALLOCD) != 0) {
                void *buffer = va_arg(args, void *);
                size_t bufferSize = va_arg(args, size_t);
                if (buffer == nullptr) return -1;
                if (bufferSize < size) {
                    tpl_hook.oops("tpl_dump: buffer too small, need %d bytes\n", static_cast<int>(size));
                    return -1;
                }
                tplWriteImage(root, static_cast<unsigned char *>(buffer), size);
                return 0;
            }
            void **address = va_arg(args, void **);
            size_t *sizeOut = va_arg(args, size_t *);
            if (address == nullptr || sizeOut == nullptr) return -1;
            // The caller receives a buffer allocated with tpl_hook.malloc.
            auto *buffer = static_cast<unsigned char *>(tpl_hook.malloc(size));
            if (buffer == nullptr) tplFatal("out of memory\n");
            tplWriteImage(root, buffer, size);
            *address = buffer;
            *sizeOut = size;
            return 0;
        }
        if ((mode & TPL_GETSIZE) != 0) {
            size_t *sizeOut = va_arg(args, size_t *);
            if (sizeOut == nullptr) return -1;
            *sizeOut = size;
            return 0;
        }
        if ((mode & TPL_FILE) != 0) {
            const char *path = va_arg(args, const char *);
            if (path == nullptr) return -1;
            return dumpToFile(root, size, path);
        }
        if ((mode & TPL_FD) != 0) return dumpToDescriptor(root, size, va_arg(args, int));
        tpl_hook.oops("unsupported tpl_dump mode %d\n", mode);
        return -1;
    });
    va_end(args);
    return result;
}

// Exactly one source is used, tested as TPL_FILE, then TPL_MEM, then TPL_FD. On success the root's
// image points at the loaded bytes.
int tpl_load(tpl_node *root, int mode, ...) {
    if ((mode & (TPL_FILE | TPL_MEM | TPL_FD)) == 0) {
        tpl_hook.oops("unsupported tpl_load mode %d\n", mode);
        return -1;
    }
    if (root == nullptr || root->root == nullptr) {
        tpl_hook.oops("error: tpl_load to non-root node\n");
        return -1;
    }
    va_list args;
    va_start(args, mode);
    int result = guarded([&] {
        // Loading drops any packed or loaded data; the map stays.
        tplDropData(root);
        // Packed values and array elements from earlier packing are cleared, so only the loaded
        // image remains.
        for (tpl_node *node : root->children) node->packed.clear();
        for (tpl_node *array : root->root->arrays) {
            array->elements.clear();
            array->serOsz = 0;
        }
        TplRoot &r = *root->root;
        if ((mode & TPL_FILE) != 0) {
            const char *path = va_arg(args, const char *);
            if (path == nullptr) return -1;
            int fd = open(path, O_RDONLY);
            if (fd < 0) {
                tpl_hook.oops("Couldn't open file %s: %s\n", path, std::strerror(errno));
                tpl_hook.oops("tpl_load failed for file %s\n", path);
                return -1;
            }
            struct stat info {};
            if (fstat(fd, &info) != 0) {
                tpl_hook.oops("Couldn't stat file %s: %s\n", path, std::strerror(errno));
                tpl_hook.oops("tpl_load failed for file %s\n", path);
                close(fd);
                return -1;
            }
            size_t size = static_cast<size_t>(info.st_size);
            // An empty file is not mapped, and its failure is reported with EINVAL.
            void *map = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
            // Closing the descriptor does not undo the mapping, which stays until munmap.
            close(fd);
            if (map == MAP_FAILED) {
                tpl_hook.oops("Failed to mmap %s: %s\n", path, std::strerror(size > 0 ? errno : EINVAL));
                tpl_hook.oops("tpl_load failed for file %s\n", path);
                return -1;
            }
            if (loadChecked(root, static_cast<unsigned char *>(map), size, mode, path) != 0) {
                // A rejected image is unmapped, so nothing stays mapped after a failed load.
                munmap(map, size);
                return -1;
            }
            r.mapped = map;
            r.mappedSize = size;
            r.flags |= TPL_FL_FROM_FILE;
        } else if ((mode & TPL_MEM) != 0) {
            const void *address = va_arg(args, const void *);
            size_t size = va_arg(args, size_t);
            // The map points into the caller's memory rather than copying it.
            if (loadChecked(root, static_cast<const unsigned char *>(address), size, mode, nullptr) != 0) return -1;
            r.flags |= TPL_FL_FROM_MEM;
            if ((mode & TPL_UFREE) != 0) r.flags |= TPL_FL_UFREE;
        } else {
            int fd = va_arg(args, int);
            void *image = nullptr;
            size_t size = 0;
            // This reads exactly one image; end of input before any byte also fails the load.
            if (tpl_gather(1, fd, &image, &size) <= 0) return -1;
            // The gathered buffer holds exactly one image, so TPL_MEM is passed without
            // TPL_EXCESS_OK.
            if (loadChecked(root, static_cast<const unsigned char *>(image), size, TPL_MEM, nullptr) != 0) {
                // A gathered image that fails the check is freed here, since nothing refers to it.
                tpl_hook.free(image);
                return -1;
            }
            // The buffer came from tpl_hook.malloc, so it carries the same flags as a memory load
            // given TPL_UFREE.
            r.flags |= TPL_FL_FROM_MEM | TPL_FL_UFREE;
        }
        // The arrays are prepared only after the image has been checked and recorded in the root.
        tplPrepareRootArrays(root);
        return 0;
    });
    va_end(args);
    return result;
}
