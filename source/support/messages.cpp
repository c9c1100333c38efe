// The central reporter, assertions, log-line helpers and the runtime
// globals with the settings arrays of the instances.
#include "support/messages.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/settings_arrays.h"
#include "support/message_sink.h"
#include "support/thread_context.h"

namespace {

RuntimeGlobals globals = [] {
    RuntimeGlobals g{};
    g.errorFileName = "?????";
    g.programName = "?????";
    return g;
}();

}  // namespace

RuntimeGlobals *runtimeGlobals() { return &globals; }

// ---- settings arrays -------------------------------------------------------------

// Instances are created and freed on any thread, so the two pointers are
// only read and written atomically; a free clears them only when they are
// still its own.
namespace {

template <class T>
std::atomic_ref<T *> shared(T *&pointer) {
    return std::atomic_ref<T *>(pointer);
}

template <class T>
void clearIfOwn(T *&pointer, const T *own) {
    if (own == nullptr) return;
    T *expected = const_cast<T *>(own);
    shared(pointer).compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

}  // namespace

void setGlobalWorkArrays(double *DUSER, int32_t *IUSER) {
    shared(globals.DUSER).store(DUSER, std::memory_order_release);
    shared(globals.IUSER).store(IUSER, std::memory_order_release);
}

void clearGlobalWorkArrays(const double *DUSER, const int32_t *IUSER) {
    clearIfOwn(globals.DUSER, DUSER);
    clearIfOwn(globals.IUSER, IUSER);
}

double *getGlobalDUSER() {
    ModelData *md = threadContext()->currentModelData;
    const ModelDataWords *words = modelDataWords();
    if (md && words && words->duser(md)) return words->duser(md);
    return shared(globals.DUSER).load(std::memory_order_acquire);
}

int32_t *getGlobalIUSER() { return globalIUSERFor(threadContext()->currentModelData); }

int32_t *globalIUSERFor(ModelData *md) {
    const ModelDataWords *words = modelDataWords();
    if (md && words && words->iuser(md)) return words->iuser(md);
    return shared(globals.IUSER).load(std::memory_order_acquire);
}

int32_t currentLogFlags() {
    int32_t *iuser = getGlobalIUSER();
    return iuser ? iuser[IUSER_LOG_FLAGS] : 0;
}

// ---- the sink -----------------------------------------------------------------------

namespace {
// Set once while the library loads, before any thread evaluates.
MessageSink registeredSink = nullptr;
}  // namespace

void setMessageSink(MessageSink sink) { registeredSink = sink; }

void sendToMessageSink(const char *text, int immediate, int level) {
    if (registeredSink) registeredSink(text, immediate, level);
}

// ---- log-line helpers ------------------------------------------------------------

int logMessage(const char *text) { return logMessageLevel(MESSAGE_LOG, text); }

int logMessageLevel(int level, const char *text) {
    sendToMessageSink(text ? text : "", 1, level);
    return 0;
}

int appendLogText(const char *text) {
    sendToMessageSink(text ? text : "", 0, MESSAGE_LOG);
    return 0;
}

int logValue(const char *text, double x) { return logValueLevel(MESSAGE_LOG, text, x); }

int logValueLevel(int level, const char *text, double x) {
    char buffer[208];
    std::snprintf(buffer, sizeof buffer, "%.160s %.16G", text ? text : "", x);
    return logMessageLevel(level, buffer);
}

int logInteger(const char *text, int i) {
    char buffer[208];
    std::snprintf(buffer, sizeof buffer, "%.160s %i", text ? text : "", i);
    return logMessage(buffer);
}

int logMatrixElement(const char *text, int i, int j, double x) {
    char buffer[260];
    std::snprintf(buffer, sizeof buffer, "  %.160s[%i, %i] = %G", text ? text : "", i, j, x);
    return logMessage(buffer);
}

int logRealVector(const char *name, const double *values, int n) {
    // One line of at most 2000 characters; a longer vector continues on
    // further lines.
    const size_t lineLimit = 1999;
    std::string line(name ? name : "");
    line += " = {";
    char number[64];
    for (int k = 0; values && k < n; ++k) {
        std::snprintf(number, sizeof number, "%s%G", k > 0 ? ", " : "", values[k]);
        if (line.size() + std::strlen(number) + 1 > lineLimit) {
            logMessage(line.c_str());
            line.clear();
        }
        line += number;
    }
    line += "}";
    return logMessage(line.c_str());
}

int logRealMatrix(const char *name, const double *values, int rows, int columns, int leading) {
    std::string line(name ? name : "");
    line += " = {";
    logMessage(line.c_str());
    logMessage("");
    char number[64];
    for (int i = 1; values && i <= rows; ++i) {
        line.assign(1, '{');
        for (int j = 1; j <= columns; ++j) {
            if (line.size() > 200) {
                logMessage(line.c_str());
                line.clear();
            }
            std::snprintf(number, sizeof number, "%s%G", j > 1 ? ", " : "",
                          values[i + static_cast<int64_t>(leading) * (j - 1) - 1]);
            line += number;
        }
        line += "}";
        if (i < rows) line += ", ";
        logMessage(line.c_str());
    }
    logMessage("");
    return logMessage("};");
}

// ---- reporter and assertions -------------------------------------------------------

namespace {

// A line of a report after its heading: one message with the heading, so
// that a report that comes again is told apart from another one by all its
// lines.
void reportLine(int level, const char *text) { sendToMessageSink(text, SINK_MESSAGE_LINE, level); }

}  // namespace

void reportMessage(const char *message, int level) {
    ThreadContext *context = threadContext();
    if (!(currentLogFlags() & LOG_FLAG_QUIET)) {
        logValueLevel(level, level == MESSAGE_WARNING ? "Warning: The following was detected at time:"
                                                      : "Error: The following error was detected at time:",
                      currentTime());
        reportLine(level, message ? message : "");
        if (context->functionStack) {
            reportLine(level, "The stack of functions is:");
            // Walk without popping: after a warning the functions are still
            // running and pop their own entries.
            for (FunctionStackEntry *entry = context->functionStack; entry; entry = entry->next) {
                const char *name = entry->name ? entry->name : "";
                // Model code names its statement with the whole text, which
                // costs nothing until an error is reported; the cut is made here.
                if (entry == &context->statementEntry && strnlen(name, 401) > 400) {
                    reportLine(level, (std::string(name, 397) + "...").c_str());
                    continue;
                }
                reportLine(level, name);
            }
        }
    }
    if (level == MESSAGE_WARNING) return;
    *terminateFlag() = 1;
    // Without a trap there is no live frame to return to: the error has been
    // reported and flagged, and the caller goes on.
    if (errorTrapArmed()) jumpToErrorTrap();
}

void raiseError(const char *message) { reportMessage(message, MESSAGE_ERROR); }

void raiseOutOfMemory(const char *message) {
    threadContext()->outOfMemoryRaised = true;
    raiseError(message);
}

namespace {

void formatAssertion(char (&buffer)[1008], const char *conditionText, const char *message) {
    std::snprintf(buffer, sizeof buffer, "  %.400s\n  Failed condition: %.400s\n", message ? message : "",
                  conditionText ? conditionText : "");
}

}  // namespace

void assertCondition(int condition, const char *conditionText, const char *message) {
    if (condition) return;
    char buffer[1008];
    formatAssertion(buffer, conditionText, message);
    raiseError(buffer);
}

OnceWarningsSaid::OnceWarningsSaid() : outer_(threadContext()->onceWarningsSaid) {
    threadContext()->onceWarningsSaid = true;
}

OnceWarningsSaid::~OnceWarningsSaid() { threadContext()->onceWarningsSaid = outer_; }

void assertWithLevel(int condition, const char *conditionText, const char *message, int level,
                     int32_t *warnedFlag) {
    if (condition) return;
    char buffer[1008];
    if (level == 1) {
        if (warnedFlag && *warnedFlag == 1) return;
        if (warnedFlag) *warnedFlag = 1;
        if (warnedFlag && threadContext()->onceWarningsSaid) return;
        formatAssertion(buffer, conditionText, message);
        reportMessage(buffer, MESSAGE_WARNING);
        return;
    }
    formatAssertion(buffer, conditionText, message);
    raiseError(buffer);
}
