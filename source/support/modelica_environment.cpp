// Environment variables, local time and process id for Modelica code.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "support/modelica_external.h"
#include "support/modelica_utilities.h"

extern "C" {

void ModelicaInternal_getenv(const char *name, int convertToSlash, const char **content, int *exist) {
    *content = "";
    *exist = 0;
    // content and exist start as "" and 0, so every path that returns early leaves an empty,
    // non-existing result.
    const char *value = name ? std::getenv(name) : nullptr;
    if (!value) {
        // A missing variable still gets an allocated empty string when the allocation succeeds.
        char *empty = ModelicaAllocateString(0);
        if (empty) *content = empty;
        return;
    }
    const size_t length = std::strlen(value);
    char *copy = ModelicaAllocateStringWithErrorReturn(length);
    if (!copy) {
        ModelicaFormatError("Not enough memory to allocate string for copying environment variable \"%s\".\n", name);
        return;
    }
    // The loop runs to length so the terminator is copied; backslashes turn into '/' only when
    // convertToSlash is exactly 1.
    for (size_t i = 0; i <= length; ++i) copy[i] = convertToSlash == 1 && value[i] == '\\' ? '/' : value[i];
    *content = copy;
    *exist = 1;
}

// '/' is the separator here, so the value is stored as given whatever
// convertFromSlash says.
void ModelicaInternal_setenv(const char *name, const char *value, int /*convertFromSlash*/) {
    // A null name or value is passed as empty, and an existing variable is overwritten.
    if (setenv(name ? name : "", value ? value : "", 1) != 0)
        ModelicaFormatError("Not possible to set environment variable:\n%s", std::strerror(errno));
}

void ModelicaInternal_getTime(int *ms, int *sec, int *min, int *hour, int *mday, int *mon, int *year) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    std::time_t seconds = now.tv_sec;
    // If the conversion fails all fields are zero, so the result reads month 1 of year 1900;
    // milliseconds come from nanoseconds, 123456789 giving 123.
    if (!localtime_r(&seconds, &local)) std::memset(&local, 0, sizeof local);
    *ms = static_cast<int>(now.tv_nsec / 1000000);
    *sec = local.tm_sec;
    *min = local.tm_min;
    *hour = local.tm_hour;
    *mday = local.tm_mday;
    *mon = local.tm_mon + 1;
    *year = local.tm_year + 1900;
}

int ModelicaInternal_getpid(void) { return static_cast<int>(getpid()); }

}  // extern "C"
