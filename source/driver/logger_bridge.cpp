// The upward path of texts: every runtime and model text reaches the host's
// logger through messageToFmiLogger, the FMI layer's own messages through
// instanceLog, and deferred texts wait in the instance's pending text.
//
// The host's logger takes its message argument as a printf format. Every text
// handed to it here is finished text (the FMI layer's messages are formatted
// before), so each '%' in it is doubled: data never becomes a format.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/fmu_instance.h"
#include "support/message_sink.h"

namespace {

enum { LOG_TEXT_SIZE = 1023, BRIDGE_TEXT_SIZE = 4096, PENDING_ROOM = 255 };

// Hands finished text to the host's logger with every '%' doubled.
void emitToHost(FmuInstance *instance, const char *name, fmi2Status status, const char *category,
                const char *text) {
    const fmi2CallbackFunctions *functions = instance->functions;
    if (!functions || !functions->logger) return;
    char escaped[2 * LOG_TEXT_SIZE + 1];
    size_t n = 0;
    for (const char *p = text; *p && n + 2 < sizeof escaped; ++p) {
        escaped[n++] = *p;
        if (*p == '%') escaped[n++] = '%';
    }
    escaped[n] = '\0';
    functions->logger(functions->componentEnvironment, name ? name : "", status, category ? category : "",
                      escaped);
}

// ---- repeated messages ----------------------------------------------------------
// A model that fails the same way again and again (a non-linear solver that
// meets a division by zero at each of its trial points, an integrator that
// retries a failing step) would give the host the same text a hundred times.
// While a batch is open (around each model evaluation and each Co-Simulation
// step) the warnings and errors of the model are collected instead: each
// distinct text is emitted once, with how often it came, when the outermost
// batch ends, before any other message of the instance and before text that
// waits to be emitted with the next message. Only the model's own log lines
// (logging on) pass them by, so that they do not split the repeats they come
// between; otherwise the order stays as it was, with each repeat merged into
// its first occurrence.

enum { BATCH_ENTRIES = 8 };

struct CollectedMessage {
    fmi2Status status;
    int count;
    char text[LOG_TEXT_SIZE];
};

// Plain data, zero at thread start: no initialisation code per thread.
struct MessageBatch {
    FmuInstance *owner;
    int depth;
    int used;
    bool flushing;
    CollectedMessage entries[BATCH_ENTRIES];
};

thread_local MessageBatch batch;

void vInstanceLog(FmuInstance *instance, const char *name, fmi2Status status, const char *category,
                  const char *format, va_list args);

void instanceLogText(FmuInstance *instance, fmi2Status status, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vInstanceLog(instance, instance->instanceName, status, "", format, args);
    va_end(args);
}

// Emits the collected messages, each once; a repeated one says how often it
// came after its whole text (on a line of its own when the text ends with a
// newline), so the text itself stays as the model gave it.
void flushBatch() {
    MessageBatch &b = batch;
    if (b.used == 0 || b.flushing || !b.owner) return;
    b.flushing = true;
    for (int i = 0; i < b.used; ++i) {
        const CollectedMessage &m = b.entries[i];
        if (m.count == 1) {
            instanceLogText(b.owner, m.status, "%s", m.text);
            continue;
        }
        // A text near the length limit gives up its end for the count.
        const int length = (int)std::min(std::strlen(m.text), (size_t)LOG_TEXT_SIZE - 40);
        const bool lineEnd = length > 0 && m.text[length - 1] == '\n';
        instanceLogText(b.owner, m.status, "%.*s%s(reported %d times)", length, m.text, lineEnd ? "" : " ", m.count);
    }
    b.used = 0;
    b.flushing = false;
}

// Takes a warning or error text of the instance into the open batch; false
// when it is to be emitted now.
bool collect(FmuInstance *instance, fmi2Status status, const char *text) {
    MessageBatch &b = batch;
    if (b.depth == 0 || b.owner != instance || b.flushing || status == fmi2OK) return false;
    for (int i = 0; i < b.used; ++i) {
        CollectedMessage &m = b.entries[i];
        if (m.status == status && std::strncmp(m.text, text, sizeof m.text - 1) == 0) {
            if (m.count < INT_MAX) m.count += 1;
            return true;
        }
    }
    if (b.used == BATCH_ENTRIES) flushBatch();
    CollectedMessage &m = b.entries[b.used++];
    m.status = status;
    m.count = 1;
    const size_t length = strnlen(text, sizeof m.text - 1);
    std::memcpy(m.text, text, length);
    m.text[length] = '\0';
    return true;
}

// Before a message of the instance that is emitted (one that the logging
// switch drops changes nothing).
void flushBatchBefore(FmuInstance *instance, fmi2Status status) {
    if (batch.owner == instance && (status != fmi2OK || instance->loggingOn != 0)) flushBatch();
}

void vInstanceLog(FmuInstance *instance, const char *name, fmi2Status status, const char *category,
                  const char *format, va_list args) {
    if (!instance) return;
    if (instance->loggingOn == 0 && status == fmi2OK) return;   // the pending text stays
    char text[LOG_TEXT_SIZE];
    char *start = instance->pendingText;
    char *end = instance->pendingEnd;
    size_t pending = (end && end >= start && end <= start + PENDING_TEXT_SIZE) ? (size_t)(end - start) : 0;
    if (pending > LOG_TEXT_SIZE - 1) pending = LOG_TEXT_SIZE - 1;
    std::memcpy(text, start, pending);
    text[pending] = '\0';
    if (format) std::vsnprintf(text + pending, sizeof text - pending, format, args);
    emitToHost(instance, name, status, category, text);
    instance->pendingEnd = instance->pendingText;
    instance->pendingText[0] = '\0';
}

void vAppendPendingText(FmuInstance *instance, fmi2Status status, const char *format, va_list args) {
    if (!instance || !format) return;
    if (instance->loggingOn == 0 && status == fmi2OK) return;
    char *start = instance->pendingText;
    if (!instance->pendingEnd || instance->pendingEnd < start || instance->pendingEnd > start + PENDING_ROOM)
        instance->pendingEnd = start;
    int room = PENDING_ROOM - (int)(instance->pendingEnd - start);
    int length = room > 0 ? std::vsnprintf(instance->pendingEnd, (size_t)room, format, args) : -1;
    if (length == 0) return;
    if (length > 0 && length < room) {
        instance->pendingEnd += length;
        return;
    }
    // A text that does not fit empties the pending text, the earlier texts
    // included: deferred texts are the parts of one message, and a message
    // with its end cut off (or its start glued to the next one) misleads more
    // than a missing one. The next message starts clean.
    instance->pendingEnd = start;
    *start = '\0';
}

}  // namespace

void instanceLog(FmuInstance *instance, const char *name, fmi2Status status, const char *category,
                 const char *format, ...) {
    if (instance) flushBatchBefore(instance, status);
    va_list args;
    va_start(args, format);
    vInstanceLog(instance, name, status, category, format, args);
    va_end(args);
}

void appendPendingText(FmuInstance *instance, const char *name, fmi2Status status, const char *category,
                       const char *format, ...) {
    (void)name;
    (void)category;
    va_list args;
    va_start(args, format);
    vAppendPendingText(instance, status, format, args);
    va_end(args);
}

void messageToFmiLogger(const char *text, int immediate, int level) {
    fmi2Status status = level == 0 ? fmi2OK : level == 1 ? fmi2Warning : fmi2Error;
    FmuInstance *target = singleInstance ? singleInstance : instanceInEvaluation;
    if (!target) return;   // no evaluation in progress on this thread: dropped
    if (!text) text = "";

    // Every '#' is doubled, so that the host does not read parts of the text
    // as variable references; a pair is never split at the cut.
    char buffer[BRIDGE_TEXT_SIZE];
    size_t n = 0;
    for (const char *p = text; *p; ++p) {
        if (*p == '#') {
            if (n + 2 > BRIDGE_TEXT_SIZE - 1) break;
            buffer[n++] = '#';
            buffer[n++] = '#';
        } else {
            if (n + 1 > BRIDGE_TEXT_SIZE - 1) break;
            buffer[n++] = *p;
        }
    }
    buffer[n] = '\0';

    if (immediate && collect(target, status, buffer)) return;
    // The model's log lines pass collected warnings and errors by: they
    // narrate its work (a solver's attempts) and would otherwise split the
    // repeats they come between. Its other texts come after what was
    // collected before them.
    if (!immediate || status != fmi2OK) flushBatchBefore(target, status);
    if (immediate)
        instanceLogText(target, status, "%s", buffer);
    else
        appendPendingText(target, target->instanceName, status, "", "%s", buffer);
}

void beginMessageBatch(FmuInstance *instance) {
    MessageBatch &b = batch;
    if (!instance) return;
    if (b.depth > 0 && b.owner != instance) flushBatch();
    b.owner = instance;
    b.depth += 1;
}

void endMessageBatch(FmuInstance *instance) {
    MessageBatch &b = batch;
    if (!instance || b.depth == 0) return;
    b.depth -= 1;
    if (b.depth > 0 && b.owner == instance) return;
    flushBatch();
    if (b.depth == 0) b.owner = nullptr;
}

namespace {
// The library's texts reach the hosts' loggers through this bridge from the
// moment it is loaded.
const bool sinkRegistered = (setMessageSink(messageToFmiLogger), true);
}  // namespace
