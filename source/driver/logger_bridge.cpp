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
// distinct message is emitted once, with how often it came, when the
// outermost batch ends, before any other message of the instance and before
// text that waits to be emitted with the next message. A message is all its
// lines (a report's heading, its text and its stack of functions): two
// reports with one heading and different texts are two messages. Only the
// model's own log lines (logging on) pass them by, so that they do not split
// the repeats they come between; otherwise the order stays as it was, with
// each repeat merged into its first occurrence.
//
// The collection belongs to the instance, on the heap, made when it is
// first needed: nothing of it lies in thread-local storage, whose every
// access in a loaded library takes the slow path once its block is large.

enum { BATCH_ENTRIES = 8, MESSAGE_BYTES = 4096 };

void vInstanceLog(FmuInstance *instance, const char *name, fmi2Status status, const char *category,
                  const char *format, va_list args);

}  // namespace

struct MessageBatch {
    // One message: its lines one after another, each ended by '\0' and cut
    // at what the host is handed of a line.
    struct Message {
        fmi2Status status;
        int count;
        int length;   // bytes of `lines`, the line ends included
        char lines[MESSAGE_BYTES];
    };
    int used;
    // The last entry is the message whose lines are still coming; it is
    // compared with the others once it is whole.
    bool open;
    // The message under way did not fit its entry: its further lines are
    // emitted as they come.
    bool passing;
    Message entries[BATCH_ENTRIES];
};

namespace {

using CollectedMessage = MessageBatch::Message;

void instanceLogText(FmuInstance *instance, fmi2Status status, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vInstanceLog(instance, instance->instanceName, status, "", format, args);
    va_end(args);
}

bool sameMessage(const CollectedMessage &a, const CollectedMessage &b) {
    return a.status == b.status && a.length == b.length && std::memcmp(a.lines, b.lines, (size_t)a.length) == 0;
}

// The message under way is whole: a repeat is merged into its first
// occurrence.
void closeMessage(MessageBatch &b) {
    if (!b.open) return;
    b.open = false;
    const CollectedMessage &last = b.entries[b.used - 1];
    for (int i = 0; i < b.used - 1; ++i) {
        if (!sameMessage(b.entries[i], last)) continue;
        if (b.entries[i].count < INT_MAX) b.entries[i].count += 1;
        b.used -= 1;
        return;
    }
}

// Emits the collected messages, each once, a line at a time; a repeated one
// says how often it came after its last line (on a line of its own when that
// ends with a newline), so the text itself stays as the model gave it.
void flushBatch(FmuInstance *instance) {
    MessageBatch *b = instance->messageBatch;
    if (b == nullptr) return;
    closeMessage(*b);
    const int used = b->used;
    b->used = 0;
    for (int i = 0; i < used; ++i) {
        const CollectedMessage &m = b->entries[i];
        for (const char *line = m.lines; line < m.lines + m.length; line += std::strlen(line) + 1) {
            const bool last = line + std::strlen(line) + 1 == m.lines + m.length;
            if (!last || m.count == 1) {
                instanceLogText(instance, m.status, "%s", line);
                continue;
            }
            // A line near the length limit gives up its end for the count.
            const int length = (int)std::min(std::strlen(line), (size_t)LOG_TEXT_SIZE - 40);
            const bool lineEnd = length > 0 && line[length - 1] == '\n';
            instanceLogText(instance, m.status, "%.*s%s(reported %d times)", length, line, lineEnd ? "" : " ",
                            m.count);
        }
    }
}

// Adds a line to the message under way; false when it does not fit.
bool addLine(CollectedMessage &m, const char *text) {
    const int length = (int)strnlen(text, LOG_TEXT_SIZE - 1);
    if (m.length + length + 1 > MESSAGE_BYTES) return false;
    std::memcpy(m.lines + m.length, text, (size_t)length);
    m.lines[m.length + length] = '\0';
    m.length += length + 1;
    return true;
}

// Takes a warning or error text of the instance into its open batch (a
// further line of the message under way when `continues`); false when it is
// to be emitted now.
bool collect(FmuInstance *instance, fmi2Status status, const char *text, bool continues) {
    if (instance->batchDepth == 0 || status == fmi2OK) return false;
    MessageBatch *b = instance->messageBatch;
    if (b == nullptr) {
        b = static_cast<MessageBatch *>(instance->functions->allocateMemory(1, sizeof(MessageBatch)));
        if (b == nullptr) return false;
        *b = MessageBatch{};
        instance->messageBatch = b;
    }
    if (continues && b->passing) return false;
    if (continues && b->open && b->entries[b->used - 1].status == status) {
        if (addLine(b->entries[b->used - 1], text)) return true;
        // Too long to collect: what came of it goes out now, as it is (a
        // part is no repeat of anything), and the rest follows line by line.
        b->open = false;
        flushBatch(instance);
        b->passing = true;
        return false;
    }
    b->passing = false;
    closeMessage(*b);
    if (b->used == BATCH_ENTRIES) flushBatch(instance);
    CollectedMessage &m = b->entries[b->used++];
    m.status = status;
    m.count = 1;
    m.length = 0;
    addLine(m, text);   // a single line always fits
    b->open = true;
    return true;
}

// Before a message of the instance that is emitted (one that the logging
// switch drops changes nothing).
void flushBatchBefore(FmuInstance *instance, fmi2Status status) {
    if (status != fmi2OK || instance->loggingOn != 0) flushBatch(instance);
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
    // The calls of a host log this way with logging off: nothing to do.
    if (!instance || (instance->loggingOn == 0 && status == fmi2OK)) return;
    flushBatchBefore(instance, status);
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
    if (status == fmi2Error) target->modelErrorLines += 1;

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

    if (immediate && collect(target, status, buffer, immediate == SINK_MESSAGE_LINE)) return;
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
    if (instance) instance->batchDepth += 1;
}

void endMessageBatch(FmuInstance *instance) {
    if (!instance || instance->batchDepth == 0) return;
    instance->batchDepth -= 1;
    if (instance->batchDepth == 0) flushBatch(instance);
}

void releaseMessageBatch(FmuInstance *instance) {
    if (instance == nullptr || instance->messageBatch == nullptr) return;
    instance->functions->freeMemory(instance->messageBatch);
    instance->messageBatch = nullptr;
}

namespace {
// The library's texts reach the hosts' loggers through this bridge from the
// moment it is loaded.
const bool sinkRegistered = (setMessageSink(messageToFmiLogger), true);
}  // namespace
