// A format text for String(x, format=...) comes from model code and may come
// from a parameter: whatever it holds, the conversion either formats or
// raises its error; it never lets the text act as more than one conversion.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/strings.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < sizeof(double)) return 0;
    double x;
    __builtin_memcpy(&x, data, sizeof x);
    std::string format(reinterpret_cast<const char *>(data) + sizeof x, size - sizeof x);
    runWithErrorTrap([&] {
        char *mark = getStringMark();
        RealToStringFormat(x, format.c_str());
        setStringMark(mark);
    });
    return 0;
}
