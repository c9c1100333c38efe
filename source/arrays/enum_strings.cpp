// String() of an enumeration value: the value's name from the names vector.
#include "arrays/arrays.h"
#include "support/messages.h"
#include "support/strings.h"

const char *EnumToString(int value, int leftJustified, int minimumLength, StringArray names) {
    if (!stringWidthValid(minimumLength)) return "";
    if (!(names.ndims == 1 && names.dims && value >= 1 && value <= names.dims[0])) {
        assertCondition(0, "names.ndims==1 && x>=1 && x<=names.dims[0]", "");
        return "";
    }
    return paddedString(names.data ? names.data[value - 1] : nullptr, leftJustified, minimumLength);
}
