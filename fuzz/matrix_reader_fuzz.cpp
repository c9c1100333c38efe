// Coverage-guided fuzzing of the matrix-file reader: the input is a whole
// file, opened as a file of any class and as a trajectory file, whose
// matrices are read one after another in several requested types until the
// reader stops. Nothing may crash, leak or overflow, whatever the sizes and
// texts the file claims.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "files/amat_reader.h"

namespace {

char scratchName[] = "/tmp/matrix_reader_fuzz_XXXXXX";

void removeScratch() { unlink(scratchName); }

std::string scratchFile() {
    int fd = mkstemp(scratchName);
    if (fd >= 0) {
        close(fd);
        std::atexit(removeScratch);
    }
    return scratchName;
}

void readAll(const char *file, const char *className, int requestType, int trimBlanks) {
    AmatGetFile f;
    if (amatGetOpen(file, className, nullptr, &f) != 0) return;
    for (int k = 0; k < 64; ++k) {
        Amatrix m;
        amatInitMatrix(&m);
        m.type = requestType;
        int ret = amatGetMatrix(&f, &m, 0, trimBlanks);
        if (ret != 0) break;
        amatFreeMatrix(&m);
    }
    amatGetClose(&f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string file = scratchFile();
    FILE *out = std::fopen(file.c_str(), "wb");
    if (!out) return 0;
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
    readAll(file.c_str(), "NoClass", voidMatrix, 1);
    readAll(file.c_str(), "NoClass", doubleRowMatrix, 0);
    readAll(file.c_str(), "NoClass", integerMatrix, 1);
    readAll(file.c_str(), "Atrajectory", realRowMatrix, 1);
    return 0;
}
