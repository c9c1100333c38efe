// Several threads reading text files line by line at once through the
// process-wide open-file cache (run under ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "logger_capture.h"
#include "support/modelica_external.h"
#include "support/modelica_file_cache.h"
#include "support/thread_context.h"

namespace {

// This counts /proc/self/fd entries including ".", ".." and opendir's own descriptor, so only
// differences between counts are compared.
int openDescriptors() {
    int count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++count;
        closedir(d);
    }
    return count;
}

// Each text names its file and line, so reading from the wrong file or position fails the
// comparison.
std::string lineText(int file, int line) { return "file " + std::to_string(file) + " line " + std::to_string(line); }

}  // namespace

TEST(ModelicaFileCacheThreads, ConcurrentReadersGetTheirLinesAndLeakNoStream) {
    char pattern[] = "/tmp/vex-modelica-threads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    const int nFiles = 3, nLines = 40, nThreads = 8;
    std::vector<std::string> files;
    for (int f = 0; f < nFiles; ++f) {
        files.push_back(directory + "/f" + std::to_string(f) + ".txt");
        std::ofstream out(files.back());
        // Odd lines end in CRLF and even lines in LF, so both endings are read concurrently.
        for (int l = 1; l <= nLines; ++l) out << lineText(f, l) << (l % 2 ? "\r\n" : "\n");
    }
    // The baseline is taken after every writer has closed its file.
    const int before = openDescriptors();
    std::atomic<int> wrong{0}, errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&, t] {

            for (int round = 0; round < 5; ++round) {
                for (int f = 0; f < nFiles; ++f) {
                    // Thread t starts at file t mod 3, so the threads are spread over the files.
                    const std::string &name = files[(f + t) % nFiles];
                    const int fileIndex = (f + t) % nFiles;
                    // Alternate forward runs with jumps back, so readers both
                    // continue and rewind streams that others hand back.
                    for (int l = 1; l <= nLines + 1; l += 1 + (t + round) % 3) {
                        int end = -1;
                        // Raised errors are caught by the trap and counted. resetAfterStatement
                        // follows every call, just as it would after each statement.
                        int fail = runWithErrorTrap([&] {
                            const char *text = ModelicaInternal_readLine(name.c_str(), l, &end);
                            const bool ok = l <= nLines ? (end == 0 && text == lineText(fileIndex, l))
                                                        : (end == 1 && std::string(text).empty());
                            if (!ok) ++wrong;
                        });
                        if (fail) ++errors;
                        resetAfterStatement();
                    }
                    // On odd rounds the file is closed after the pass, so other threads lose
                    // streams they may be sharing and must reopen them.
                    if (round % 2) ModelicaStreams_closeFile(name.c_str());
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(errors.load(), 0);
    // Once every file is closed, the cache must be empty and the descriptor count must be back at
    // the baseline.
    for (const std::string &name : files) ModelicaStreams_closeFile(name.c_str());
    EXPECT_EQ(cachedFileCount(), 0u);
    EXPECT_EQ(openDescriptors(), before);
    std::system(("rm -rf '" + directory + "'").c_str());
}
