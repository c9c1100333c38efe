// The upward path of texts: every runtime and model text reaches the host's
// logger through messageToFmiLogger, the FMI layer's own messages through
// instanceLog, and deferred texts wait in the instance's pending text.
//
// The host's logger takes its message argument as a printf format. Every text
// handed to it here is finished text (the FMI layer's messages are formatted
// before), so each '%' in it is doubled: data never becomes a format.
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

    if (immediate)
        instanceLog(target, target->instanceName, status, "", "%s", buffer);
    else
        appendPendingText(target, target->instanceName, status, "", "%s", buffer);
}

namespace {
// The library's texts reach the hosts' loggers through this bridge from the
// moment it is loaded.
const bool sinkRegistered = (setMessageSink(messageToFmiLogger), true);
}  // namespace
