// The three element families of the array operations, as the templates of
// array_family.h and array_arithmetic.h need them. A family gives:
//   Array, Element          the record and its element type
//   name                    "Real", "Integer" or "String", for condition texts
//   alloc(n)                element storage in the thread's work memory
//   arg(va_list)            reads one element value from an argument list
//   logElement(i, value)    one log line of RealPrint's kind for an element
// The numeric families also give their element arithmetic (add, sub, mul,
// neg) and the start values of max and min over an empty array.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "arrays/arrays.h"
#include "support/messages.h"
#include "support/work_memory.h"

namespace array_family {

struct RealFamily {
    using Array = RealArray;
    using Element = double;
    static constexpr const char *name = "Real";
    static Element *alloc(int n) { return allocReals(n); }
    static Element arg(va_list ap) { return va_arg(ap, double); }
    static void logElement(int i, Element value) { logMatrixElement("", i, 1, value); }

    static Element add(Element a, Element b) { return a + b; }
    static Element sub(Element a, Element b) { return a - b; }
    static Element mul(Element a, Element b) { return a * b; }
    static Element neg(Element a) { return -a; }
    static constexpr Element maxOfNone = -1.7976931348623157e308;
    static constexpr Element minOfNone = 1.7976931348623157e308;
};

// Arithmetic wraps in 32-bit two's complement: it is done in unsigned, where
// an overflow is defined.
struct IntegerFamily {
    using Array = IntegerArray;
    using Element = int32_t;
    static constexpr const char *name = "Integer";
    static Element *alloc(int n) { return allocIntegers(n); }
    static Element arg(va_list ap) { return va_arg(ap, int); }
    static void logElement(int i, Element value) { logMatrixElement("", i, 1, static_cast<double>(value)); }

    static Element wrap(uint32_t x) { return static_cast<int32_t>(x); }
    static Element add(Element a, Element b) { return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
    static Element sub(Element a, Element b) { return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
    static Element mul(Element a, Element b) { return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
    static Element neg(Element a) { return wrap(0u - static_cast<uint32_t>(a)); }
    static constexpr Element maxOfNone = INT32_MIN;
    static constexpr Element minOfNone = INT32_MAX;
};

struct StringFamily {
    using Array = StringArray;
    using Element = const char *;
    static constexpr const char *name = "String";
    static Element *alloc(int n) { return allocStrings(n); }
    static Element arg(va_list ap) { return va_arg(ap, const char *); }
    static void logElement(int, Element value) { logMessage(value ? value : ""); }
};

}  // namespace array_family
