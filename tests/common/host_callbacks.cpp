/*
 * Supplies the FMI 2.0 host callbacks for tests. The logger formats each message with its variadic
 * arguments and hands the line to the FmiHost passed as component environment; the constructor
 * puts this there. Allocations are counted in one process-wide atomic shared by all hosts. FmiHost
 * guards its lines with a mutex, and each query takes the lock and scans the lines in order.
 */
#include "host_callbacks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Atomic because instances may allocate and free from any thread.
std::atomic<long> outstanding{0};

void recordingLogger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                     fmi2String category, fmi2String message, ...) {
    // Messages longer than 8191 characters are truncated by vsnprintf.
    char text[8192];
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message != nullptr ? message : "", args);
    va_end(args);
    auto *host = static_cast<FmiHost *>(environment);
    // With no host as environment the formatted line is dropped.
    if (host == nullptr) return;
    host->record({instanceName != nullptr ? instanceName : "(null)", status, category != nullptr ? category : "(null)",
                  text});
}

void *countingAllocate(size_t n, size_t size) {
    // Only successful allocations are counted; calloc also returns zeroed memory.
    void *p = std::calloc(n, size);
    if (p != nullptr) ++outstanding;
    return p;
}

void countingFree(void *p) {
    // Freeing null changes no count.
    if (p == nullptr) return;
    --outstanding;
    std::free(p);
}

}  // namespace

long outstandingAllocations() { return outstanding.load(); }

// The record's order is logger, allocateMemory, freeMemory, stepFinished (none) and
// componentEnvironment, which is this host.
FmiHost::FmiHost() : functions_{recordingLogger, countingAllocate, countingFree, nullptr, this} {}

void FmiHost::record(LogLine line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines.push_back(std::move(line));
}

void FmiHost::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines.clear();
}

std::vector<LogLine> FmiHost::snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines;
}

// Takes no lock itself, since find locks the non-recursive mutex.
bool FmiHost::has(const std::string &message) const { return find(message) != nullptr; }

bool FmiHost::has(const std::string &message, fmi2Status status) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const LogLine &line : lines)
        if (line.message == message && line.status == status) return true;
    return false;
}

// The returned pointer refers into lines and can be invalidated by a later record or clear.
const LogLine *FmiHost::find(const std::string &message) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const LogLine &line : lines)
        if (line.message == message) return &line;
    return nullptr;
}

// An empty prefix matches every message.
std::vector<std::string> FmiHost::startingWith(const std::string &prefix) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> found;
    for (const LogLine &line : lines)
        if (line.message.compare(0, prefix.size(), prefix) == 0) found.push_back(line.message);
    return found;
}

bool FmiHost::contains(const std::string &text) const { return !firstContaining(text).empty(); }

std::string FmiHost::firstContaining(const std::string &text) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const LogLine &line : lines)
        if (line.message.find(text) != std::string::npos) return line.message;
    return "";
}

// All texts must occur in the same line of that status. An empty list matches any line of that
// status.
bool FmiHost::containsAll(fmi2Status status, const std::vector<std::string> &texts) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const LogLine &line : lines) {
        if (line.status != status) continue;
        bool all = true;
        for (const std::string &text : texts) all = all && line.message.find(text) != std::string::npos;
        if (all) return true;
    }
    return false;
}

// Each line is printed as "[instance|status] message", with the status as its number.
std::string FmiHost::dump() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string text;
    for (const LogLine &line : lines)
        text += "[" + line.instance + "|" + std::to_string(line.status) + "] " + line.message + "\n";
    return text;
}
