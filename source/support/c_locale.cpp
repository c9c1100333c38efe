// "C"-locale wrappers. glibc has no locale-taking printf/scanf, so these
// switch the calling thread to the "C" locale around the plain call and
// switch back; character tests use the _l variants directly.
#include "support/c_locale.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <strings.h>

namespace {

// Holds one process-wide "C" locale handle, created lazily by cLocale under double-checked locking
// and released by freeCLocale. The printf and scanf wrappers put a CLocaleScope on the stack, so
// the calling thread uses that locale for the plain stdio call and goes back to its previous
// locale when the scope ends. The character tests, case conversions and string-to-number wrappers
// pass the handle to the _l functions instead, and use the current locale's functions when the
// handle is null. Other threads keep their own locale throughout.
locale_t cLocaleHandle = static_cast<locale_t>(0);
// Set to true only after the handle is written (release), so a reader that sees true (acquire)
// also sees the handle; freeCLocale resets it so that the next cLocale call creates a new handle.
std::atomic<bool> cLocaleCreated{false};
std::mutex cLocaleMutex;

// Switches the calling thread to the "C" locale for the scope's lifetime.
class CLocaleScope {
public:
    CLocaleScope() {
        locale_t c = *cLocale();
        // uselocale returns the thread's prior locale, which the destructor restores; with a null
        // handle nothing is switched, previous_ stays null and the destructor does nothing.
        if (c) previous_ = uselocale(c);
    }
    ~CLocaleScope() {
        if (previous_) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(0);
};

// The range the ctype functions accept: -1 (EOF) and the values of unsigned char. For anything
// else the tests return 0 and the case conversions return the value unchanged.
bool isCharacter(int c) { return c >= -1 && c <= 255; }

}  // namespace

locale_t *cLocale() {
    if (!cLocaleCreated.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(cLocaleMutex);
        // Checked again under the lock so that two threads racing past the first test create only
        // one handle; a failed newlocale still marks creation as done and leaves a null handle.
        if (!cLocaleCreated.load(std::memory_order_relaxed)) {
            cLocaleHandle = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
            cLocaleCreated.store(true, std::memory_order_release);
        }
    }
    return &cLocaleHandle;
}

void freeCLocale() {
    std::lock_guard<std::mutex> lock(cLocaleMutex);
    if (cLocaleHandle) freelocale(cLocaleHandle);
    cLocaleHandle = static_cast<locale_t>(0);
    cLocaleCreated.store(false, std::memory_order_release);
}

int sprintf_C(char *buffer, const char *format, ...) {
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    int result = std::vsprintf(buffer, format, args);
    va_end(args);
    return result;
}

int snprintf_C(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The locale switch happens inside vsnprintf_C, so it is done once per call.
    int result = vsnprintf_C(buffer, size, format, args);
    va_end(args);
    return result;
}

int fprintf_C(FILE *file, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = vfprintf_C(file, format, args);
    va_end(args);
    return result;
}

int vfprintf_C(FILE *file, const char *format, va_list args) {
    CLocaleScope scope;
    return std::vfprintf(file, format, args);
}

int vsnprintf_C(char *buffer, size_t size, const char *format, va_list args) {
    CLocaleScope scope;
    int result = std::vsnprintf(buffer, size, format, args);
    if (result < 0 && buffer && size > 0) buffer[0] = '\0';  // vsnprintf terminates otherwise
    return result;
}

int fscanf_C(FILE *file, double *value) {
    CLocaleScope scope;
    return std::fscanf(file, " %lg", value);
}

int fscanfFloat_C(FILE *file, float *value) {
    CLocaleScope scope;
    return std::fscanf(file, " %g", value);
}

int sscanf_C(const char *text, const char *format, ...) {
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    int result = std::vsscanf(text, format, args);
    va_end(args);
    return result;
}

// Expands to a classifier that rejects out-of-range values, then uses the C-locale _l variant, or
// the plain test when no handle exists.
#define C_LOCALE_CLASS(name, test)                                   \
    int name(int c) {                                                \
        if (!isCharacter(c)) return 0;                               \
        locale_t l = *cLocale();                                     \
        return l ? test##_l(c, l) : test(c);                         \
    }
C_LOCALE_CLASS(isspace_C, isspace)
C_LOCALE_CLASS(isalnum_C, isalnum)
C_LOCALE_CLASS(isalpha_C, isalpha)
C_LOCALE_CLASS(isdigit_C, isdigit)
C_LOCALE_CLASS(islower_C, islower)
C_LOCALE_CLASS(isupper_C, isupper)
#undef C_LOCALE_CLASS

int toupper_C(int c) {
    if (!isCharacter(c)) return c;
    locale_t l = *cLocale();
    return l ? toupper_l(c, l) : std::toupper(c);
}

int tolower_C(int c) {
    if (!isCharacter(c)) return c;
    locale_t l = *cLocale();
    return l ? tolower_l(c, l) : std::tolower(c);
}

double atof_C(const char *text) {
    locale_t l = *cLocale();
    return l ? strtod_l(text, nullptr, l) : std::strtod(text, nullptr);
}

long atol_C(const char *text) {
    locale_t l = *cLocale();
    return l ? strtol_l(text, nullptr, 10, l) : std::strtol(text, nullptr, 10);
}

// The text is parsed as a long and then narrowed to int.
int atoi_C(const char *text) { return static_cast<int>(atol_C(text)); }

int stricmp_C(const char *a, const char *b) {
    locale_t l = *cLocale();
    return l ? strcasecmp_l(a, b, l) : strcasecmp(a, b);
}
