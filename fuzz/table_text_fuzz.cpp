// A text table file comes from the user's disk: whatever it holds, the
// reader either returns a matrix of the declared size or raises its error,
// and releases everything it took either way.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/table_files.h"
#include "support/thread_context.h"

namespace {
// The reader takes a file name: each input goes to one scratch file of this
// process, removed when the process ends.
struct ScratchFile {
    std::string path = "/tmp/table_text_fuzz_" + std::to_string(getpid()) + ".txt";
    ~ScratchFile() { std::remove(path.c_str()); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const ScratchFile scratch;
    const std::string &path = scratch.path;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (const char *name : {"t", "tab"}) {
        runWithErrorTrap([&] {
            size_t rows = 0, columns = 0;
            double *m = loadTextTable(path.c_str(), name, &rows, &columns);
            if (m != nullptr) {
                // Touch every value: the matrix must be as large as declared.
                volatile double sum = 0;
                for (size_t k = 0; k < rows * columns; ++k) sum = sum + m[k];
                std::free(m);
            }
        });
        resetAfterStatement();
    }
    return 0;
}
