// Components of arrays of records. An array of records is a word array whose
// last size counts the 8-byte words of one record; a component is found by
// its byte offset within the record.
#include "arrays/array_family.h"

namespace {

namespace af = array_family;
using af::IntegerFamily;
using af::RealFamily;
using af::StringFamily;

}  // namespace

RealArray RealFieldSlice(RealArray a, int64_t byteOffset) { return af::fieldSlice<RealFamily>(a, byteOffset); }
IntegerArray IntegerFieldSlice(RealArray a, int64_t byteOffset) { return af::fieldSlice<IntegerFamily>(a, byteOffset); }
StringArray StringFieldSlice(RealArray a, int64_t byteOffset) { return af::fieldSlice<StringFamily>(a, byteOffset); }

RealArray RealRecordSlice(RealArray a, int64_t byteOffset) { return af::recordSlice<RealFamily>(a, byteOffset); }
IntegerArray IntegerRecordSlice(RealArray a, int64_t byteOffset) { return af::recordSlice<IntegerFamily>(a, byteOffset); }
StringArray StringRecordSlice(RealArray a, int64_t byteOffset) { return af::recordSlice<StringFamily>(a, byteOffset); }

int RecordArraySize(RealArray a, int i) { return RealSize(a, i); }

RealArray RecordArrayElement(int k, int b, RealArray a) {
    // Block b (0-based) of the blocks formed by the dimensions after the first k.
    const int32_t *inner = a.dims + k;
    const int innerDims = a.ndims - k;
    const int64_t blockSize = SizesProduct(innerDims, inner);
    return RealArray{innerDims, a.dims + k, a.data + static_cast<int64_t>(b) * blockSize};
}
