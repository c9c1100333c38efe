// The serialiser's loader on its own: any bytes loaded into a map with every
// kind of item (numbers, strings, buffers, repeated structures, nested
// arrays of variable length) are refused or unpacked within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/tpl.h"

namespace {

struct Row {
    char c;
    int64_t big;
    double d;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int32_t number = 0;
    uint8_t byte = 0;
    char *texts[2] = {nullptr, nullptr};
    TplBin bin{nullptr, 0};
    int16_t small = 0;
    char *name = nullptr;
    double value = 0;
    Row rows[3] = {};
    tpl_node *map = tpl_map("ics#BA(jsA(f))S(cIf)#", &number, &byte, texts, 2, &bin, &small, &name, &value, rows, 3);
    if (map == nullptr) abort();
    int mode = size > 0 && (data[0] & 1) != 0 ? TPL_MEM | TPL_EXCESS_OK : TPL_MEM;
    if (tpl_load(map, mode, data, size) == 0) {
        if (tpl_unpack(map, 0) == 1) {
            free(texts[0]);
            free(texts[1]);
            free(bin.addr);
        }
        while (tpl_unpack(map, 1) > 0) {
            free(name);
            name = nullptr;
            while (tpl_unpack(map, 2) > 0) {
            }
        }
    }
    tpl_free(map);
    return 0;
}
