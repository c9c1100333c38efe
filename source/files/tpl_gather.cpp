// Whole tpl images out of a byte stream: a blocking descriptor, a
// non-blocking descriptor, or bytes handed over a few at a time.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "files/tpl_internal.h"

namespace {

// Reads exactly `size` bytes; 1, 0 at the end of input before any byte, -1 on error or a short read.
int readFully(int fd, char *out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, out + done, size - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            tpl_hook.oops("tpl_gather_fd_blocking failed: %s\n", std::strerror(errno));
            return -1;
        }
        if (n == 0) {
            if (done == 0) return 0;
            tpl_hook.oops("internal error\n");
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 1;
}

// Reads one image as the 8-byte header (the "tpl" signature, a flags byte and a 4-byte total
// length) followed by the rest. It returns 1 with a tpl_hook.malloc buffer that the caller then
// owns, 0 when input ends before any byte, -1 on error and -2 over gather_max.
int gatherBlocking(int fd, void **image, size_t *size) {
    char header[8];
    int got = readFully(fd, header, sizeof header);
    if (got <= 0) return got;
    if (std::memcmp(header, "tpl", 3) != 0) {
        tpl_hook.oops("tpl_gather_fd_blocking: non-tpl input\n");
        return -1;
    }
    uint32_t length;
    std::memcpy(&length, header + 4, 4);
    // Bit 0 of the flags byte marks the other byte order. On a little-endian host, stored bytes 00
    // 00 01 00 read as 65536 and swap to 256.
    if ((header[3] & 1) != 0) length = __builtin_bswap32(length);
    // The limit is checked before allocating, so a huge claimed length is refused without a huge
    // allocation. A gather_max of 0 means no limit.
    if (tpl_hook.gather_max != 0 && length > tpl_hook.gather_max) {
        tpl_hook.oops("tpl exceeds max length %d\n", static_cast<int>(tpl_hook.gather_max));
        return -2;
    }
    // The stored length counts the header itself, so anything under 8 cannot be an image. This
    // check also keeps length - sizeof header below from wrapping.
    if (length < sizeof header) {
        tpl_hook.oops("tpl_gather_fd_blocking: non-tpl input\n");
        return -1;
    }
    auto *buffer = static_cast<char *>(tpl_hook.malloc(length));
    if (buffer == nullptr) {
        tpl_hook.fatal("%s", "out of memory\n");
        return -1;
    }
    // The header is copied in first, so the buffer holds the whole image, header included.
    std::memcpy(buffer, header, sizeof header);
    if (readFully(fd, buffer + sizeof header, length - sizeof header) != 1) {
        if (length > sizeof header) tpl_hook.oops("internal error\n");
        tpl_hook.free(buffer);
        return -1;
    }
    *image = buffer;
    *size = length;
    return 1;
}

// Appends bytes to the kept partial image and hands every complete image to
// the callback; the incomplete rest stays for the next call.
int gatherMemory(const char *bytes, size_t length, tpl_gather_t *partial, tpl_gather_cb callback, void *data) {
    // The limit applies to everything buffered: the kept partial bytes plus the new ones.
    size_t total = partial->length + length;
    if (tpl_hook.gather_max != 0 && total > tpl_hook.gather_max) {
        tpl_hook.oops("tpl exceeds max length %d\n", static_cast<int>(tpl_hook.gather_max));
        return -2;
    }
    // At least one byte is requested, so a call with nothing kept and nothing new never asks for
    // zero bytes.
    char *joined = static_cast<char *>(tpl_hook.malloc(total > 0 ? total : 1));
    if (joined == nullptr) {
        tpl_hook.fatal("%s", "out of memory\n");
        return -1;
    }
    if (partial->length > 0) std::memcpy(joined, partial->bytes, partial->length);
    if (length > 0) std::memcpy(joined + partial->length, bytes, length);
    size_t at = 0;
    int result = 1;
    // Each step needs a full 8-byte header. Fewer remaining bytes are kept as the partial image.
    while (total - at >= 8) {
        if (std::memcmp(joined + at, "tpl", 3) != 0) {
            tpl_hook.oops("tpl prefix invalid\n");
            result = -3;
            break;
        }
        uint32_t image;
        std::memcpy(&image, joined + at + 4, 4);
        if ((joined[at + 3] & 1) != 0) image = __builtin_bswap32(image);
        // A length under 8 is refused; with length 0, at would never advance and the loop would
        // not end.
        if (image < 8) {
            tpl_hook.oops("tpl prefix invalid\n");
            result = -3;
            break;
        }
        if (tpl_hook.gather_max != 0 && image > tpl_hook.gather_max) {
            tpl_hook.oops("tpl exceeds max length %d\n", static_cast<int>(tpl_hook.gather_max));
            result = -2;
            break;
        }
        // An image not yet complete stays buffered. Example: 20 bytes hold a 12-byte image and
        // then a header claiming 30; the first image is delivered, at becomes 12, and the last 8
        // bytes are kept.
        if (total - at < image) break;
        // The pointer handed to the callback lies inside joined, which is moved or freed after the
        // loop. A callback must copy whatever it keeps.
        if (callback(joined + at, image, data) < 0) {
            tpl_hook.oops("tpl_mem_gather aborted by app callback\n");
            result = -4;
            break;
        }
        at += image;
    }
    // After any error, both buffers are freed and partial is emptied, so the next call starts from
    // a fresh stream.
    if (result < 0) {
        // Nothing of a broken stream is worth keeping.
        tpl_hook.free(joined);
        tpl_hook.free(partial->bytes);
        partial->bytes = nullptr;
        partial->length = 0;
        return result;
    }
    size_t rest = total - at;
    // The unconsumed tail moves to the front, and joined becomes the new partial buffer, possibly
    // larger than rest.
    std::memmove(joined, joined + at, rest);
    tpl_hook.free(partial->bytes);
    partial->bytes = rest > 0 ? joined : nullptr;
    partial->length = rest;
    if (rest == 0) tpl_hook.free(joined);
    return 1;
}

// Reads 4096-byte blocks and feeds each one to gatherMemory. It returns 1 at EAGAIN, 0 at end of
// input with nothing pending, and -1 when input ends inside an image.
int gatherNonBlocking(int fd, tpl_gather_t *partial, tpl_gather_cb callback, void *data) {
    char block[4096];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        // No data for now; partial keeps any incomplete image for the next call.
        if (n < 0 && errno == EAGAIN) return 1;
        if (n < 0) {
            tpl_hook.oops("tpl_gather_fd_nonblocking failed: %s\n", std::strerror(errno));
            return -1;
        }
        if (n == 0) return partial->length == 0 ? 0 : -1;
        int result = gatherMemory(block, static_cast<size_t>(n), partial, callback, data);
        if (result < 0) return result;
    }
}

}  // namespace

// Mode 1 takes (fd, void **, size_t *). Mode 2 takes (fd, partial, callback, data). Mode 3 takes
// (bytes, length, partial, callback, data). Any other mode is reported and returns 0.
int tpl_gather(int mode, ...) {
    va_list args;
    va_start(args, mode);
    int result = 0;
    if (mode == 1) {
        int fd = va_arg(args, int);
        void **image = va_arg(args, void **);
        size_t *size = va_arg(args, size_t *);
        result = image != nullptr && size != nullptr ? gatherBlocking(fd, image, size) : -1;
    } else if (mode == 2 || mode == 3) {
        int fd = -1;
        const char *bytes = nullptr;
        size_t length = 0;
        if (mode == 2) {
            fd = va_arg(args, int);
        } else {
            bytes = static_cast<const char *>(va_arg(args, const void *));
            length = va_arg(args, size_t);
        }
        auto *partial = va_arg(args, tpl_gather_t *);
        auto callback = va_arg(args, tpl_gather_cb);
        void *data = va_arg(args, void *);
        // A null bytes pointer is accepted only with a length of 0.
        if (partial == nullptr || callback == nullptr || (mode == 3 && bytes == nullptr && length > 0)) result = -1;
        else result = mode == 2 ? gatherNonBlocking(fd, partial, callback, data)
                                : gatherMemory(bytes, length, partial, callback, data);
    } else {
        tpl_hook.oops("unsupported tpl_gather mode %d\n", mode);
    }
    va_end(args);
    return result;
}
