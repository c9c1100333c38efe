// arc4random (new in glibc 2.36) for the statically linked C++ run-time:
// std::random_device can draw from it, and that code comes along with the
// run-time's exception classes although the unit never makes a random
// device. This definition is linked in place of the C library's, so that the
// unit opens on older C libraries; it draws from the same kernel source
// through getrandom (glibc 2.25).
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" std::uint32_t arc4random(void) noexcept {
    std::uint32_t value = 0;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&value);
    std::size_t drawn = 0;
    while (drawn < sizeof value) {
        const ssize_t n = getrandom(bytes + drawn, sizeof value - drawn, 0);
        if (n > 0) {
            drawn += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;  // no kernel source at all: what was drawn so far
        }
    }
    return value;
}
