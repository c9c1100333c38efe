/*
 * Runs test bodies under the error trap to pick out the raised error's text, and manages a unique
 * temporary folder for test files that is deleted with its contents on destruction.
 */
#include "table_test_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/thread_context.h"

std::string raisedBy(const std::function<void()> &body) {
    // Cleared first so only lines logged by this body are searched.
    capturedLines().clear();
    int caught = runWithErrorTrap(body);
    if (caught == 0) return "<none>";
    // The reporter logs a header line with the time, then the text.
    for (const CapturedLine &line : capturedLines())
        if (line.text.rfind("Error: The following error", 0) != 0) return line.text;
    return "<no text>";
}

ScratchFolder::ScratchFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/tables_XXXXXX";
    char *made = mkdtemp(pattern.data());
    // If mkdtemp fails, dir_ stays empty, so the destructor removes nothing.
    dir_ = made ? made : "";
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string ScratchFolder::write(const std::string &name, const std::string &text) const {
    std::string file = path(name);
    FILE *f = std::fopen(file.c_str(), "wb");
    // A file that cannot be opened still returns its path, with nothing written.
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return file;
}
