// The event log "eventlog.txt". One stream per unit, written under a lock
// and flushed after every call that wrote lines. The file itself is locked
// (flock) while it is open, so a second model unit in the process, or another
// process in the same directory, cannot truncate and interleave it: the
// second opener gets a message and logs no events to the file.
#include "support/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "support/settings_arrays.h"
#include "support/c_locale.h"
#include "support/messages.h"
#include "support/thread_context.h"


namespace {

// Writes a semicolon-separated event log to eventlog.txt, shared by all threads of the unit and
// serialized by one mutex. The file is opened at most once per open/close cycle: openEventLog or
// the first eventLogWrite below code 1 takes an exclusive non-blocking flock, truncates the file
// and writes the header rows. eventLogSetRelation collects per-indicator expression and crossing
// texts into a lazily allocated EventLogState. eventLogWrite records the iteration number (code >=
// 1), detail lines (-1) and summaries (-2 to -4); after each summary it writes the triggering and
// bifurcation rows and resets the per-iteration state. closeEventLog, also run at static
// destruction, closes the stream and frees all state.
const char *const EVENT_LOG_NAME = "eventlog.txt";

std::mutex eventLogMutex;

// Logging needs the IUSER array and the events bit of its log flags; each writer checks this
// before it takes the lock.
bool eventLoggingOn() {
    int32_t *iuser = getGlobalIUSER();
    return iuser && (iuser[IUSER_LOG_FLAGS] & LOG_FLAG_EVENTS);
}

// Returns null when allocation fails; callers then use the original text or store nothing.
char *copyTextWithoutLineBreaks(const char *text) {
    char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 1));
    if (copy) copyWithoutLineBreaks(copy, text);
    return copy;
}

// Kept in the runtime globals. An indicatorCount of -1 means the count is not known yet, and -1 in
// the two times means no time event is pending. Returns null if calloc fails and tries again on
// the next call.
EventLogState *eventLogState() {
    RuntimeGlobals *g = runtimeGlobals();
    if (!g->eventLogState) {
        EventLogState *state = static_cast<EventLogState *>(std::calloc(1, sizeof(EventLogState)));
        if (state) {
            state->indicatorCount = -1;
            state->timeEventTime = -1;
            state->inputTimeEventTime = -1;
        }
        g->eventLogState = state;
    }
    return g->eventLogState;
}

void reportOpenFailure(const char *reason) {
    char text[1024];
    std::snprintf(text, sizeof text, "Could not write to file \"%.400s\": %.400s.\n", EVENT_LOG_NAME, reason);
    logMessage(text);
}

// Opens the file once; caller holds the lock.
void openLocked() {
    RuntimeGlobals *g = runtimeGlobals();
    if (g->eventLogOpened) return;
    g->eventLogOpened = 1;   // one attempt only, also when it fails

    // No O_TRUNC here: truncating before flock succeeds would empty a file that another holder is
    // still writing, so truncation waits until the lock is held.
    int fd = ::open(EVENT_LOG_NAME, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        reportOpenFailure(std::strerror(errno));
        return;
    }
    // Non-blocking, so a second opener fails at once instead of waiting; eventLogOpened stays set,
    // so this unit does not try to open the file again.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        reportOpenFailure("it is in use by another model unit or process");
        return;
    }
    FILE *file = nullptr;
    // Once fdopen succeeds, the FILE owns the descriptor and the fclose in closeEventLog releases
    // it. errno is saved before close can overwrite it.
    if (::ftruncate(fd, 0) != 0 || !(file = ::fdopen(fd, "w"))) {
        int error = errno;
        ::close(fd);
        reportOpenFailure(std::strerror(error));
        return;
    }
    g->eventLogFile = file;
    // The two header rows name twelve columns: four of iteration details, three of summary, two of
    // triggering expression and three of bifurcation warning. writeDetailLine and
    // writeTriggeringRows write their rows in this layout.
    fprintf_C(file, "Event iteration details;;;;Event summary;;;Triggering expression;;Bifurcation warning\n");
    fprintf_C(file, "Iteration;Event type;Expression;Result;Time;Type(s) logged in vxlog;Iteration failed;"
                    "Expression;Crossing;Expression;Crossing;Residual\n");
    fprintf_C(file, "\n");
    std::fflush(file);
}

// Falls back to "Not available" when no texts were collected, the index is past the known count or
// that slot was never stored.
const char *indicatorText(char **texts, const EventLogState *state, int i) {
    if (texts && i < state->indicatorCount && texts[i]) return texts[i];
    return "Not available";
}

// The rows that name the triggering indicators (left part, columns 8-9) and
// the indicators that crossed without triggering (right part, columns 10-12).
void writeTriggeringRows(FILE *file, const EventLogState *state, int kind) {
    enum Item { STEP, TIME, INPUT, INDICATOR, NOT_SUPPORTED, TIME_BIF, INPUT_BIF, INDICATOR_BIF };
    struct Entry { Item item; int index; };
    std::vector<Entry> left, right;
    // An unknown (negative) count counts as zero indicators.
    const int n = state->indicatorCount > 0 ? state->indicatorCount : 0;

    // kind is a bit set: 8 is a step event, 1 a time event, 2 an input time event. Each set bit,
    // and each indicator with a -1 sign on either side, goes to the left column.
    if (kind & 8) left.push_back({STEP, 0});
    if (kind & 1) left.push_back({TIME, 0});
    if (kind & 2) left.push_back({INPUT, 0});
    if (state->crossingSigns)
        for (int i = 0; i < n; ++i)
            if (state->crossingSigns[i][0] == -1 || state->crossingSigns[i][1] == -1) left.push_back({INDICATOR, i});

    // For a pure step event (kind exactly 8) the right part only says "Not supported"; otherwise
    // it is filled only when bifurcationData is set.
    if (kind == 8) {
        right.push_back({NOT_SUPPORTED, 0});
    } else if (state->bifurcationData) {
        // A pending time or input time event that did not trigger this iteration itself is listed
        // with its time.
        if (state->timeEventTime >= 0 && !(kind & 1)) right.push_back({TIME_BIF, 0});
        if (state->inputTimeEventTime >= 0 && !(kind & 2)) right.push_back({INPUT_BIF, 0});
        if (state->crossingSigns)
            for (int i = 0; i < n; ++i) {
                const int *s = state->crossingSigns[i];
                // An indicator goes right when one side is 1 and neither side is -1, so no
                // indicator appears in both columns.
                if ((s[0] == 1 || s[1] == 1) && s[0] != -1 && s[1] != -1) right.push_back({INDICATOR_BIF, i});
            }
    }

    // The left and right lists are paired row by row, and the longer list sets the row count.
    // Example: two triggers and three warnings give three rows, and the third has an empty left
    // part.
    const size_t rows = left.size() > right.size() ? left.size() : right.size();
    for (size_t r = 0; r < rows; ++r) {
        bool hasLeft = r < left.size();
        if (hasLeft) {
            const Entry &e = left[r];
            switch (e.item) {
            case STEP: fprintf_C(file, ";;;;;;;Step event;"); break;
            case TIME: fprintf_C(file, ";;;;;;;Time event;"); break;
            case INPUT: fprintf_C(file, ";;;;;;;Input time event;"); break;
            default:
                fprintf_C(file, ";;;;;;;%.400s;%.400s", indicatorText(state->expressionTexts, state, e.index),
                          indicatorText(state->crossingTexts, state, e.index));
                break;
            }
        }
        if (r < right.size()) {
            const Entry &e = right[r];
            // Both paths put the right entry in column 10: a left entry ends in column 9 and needs
            // one more separator, while an empty left part needs nine.
            const char *prefix = hasLeft ? ";" : ";;;;;;;;;";
            switch (e.item) {
            case NOT_SUPPORTED: fprintf_C(file, "%sNot supported;;", prefix); break;
            case TIME_BIF: fprintf_C(file, "%sTime event;;%.16g", prefix, state->timeEventTime); break;
            case INPUT_BIF: fprintf_C(file, "%sInput time event;;%.16g", prefix, state->inputTimeEventTime); break;
            default: {
                const int *s = state->crossingSigns[e.index];
                // The residual is the mean over the sides whose sign is 1; e.g. residuals 0.2 and
                // 0.4 on both sides give 0.3. With no such side, or no residual array, the column
                // stays empty.
                double sum = 0;
                int sides = 0;
                for (int side = 0; side < 2; ++side)
                    if (s[side] == 1 && state->residuals) {
                        sum += state->residuals[e.index][side];
                        ++sides;
                    }
                char residual[40] = "";
                if (sides > 0) snprintf_C(residual, sizeof residual, "%.16g", sum / sides);
                fprintf_C(file, "%s%.400s;%.400s;%s", prefix, indicatorText(state->expressionTexts, state, e.index),
                          indicatorText(state->crossingTexts, state, e.index), residual);
                break;
            }
            }
        }
        fprintf_C(file, "\n");
    }
}

// kind selects the row form: 1 is a time event (subKind 1 prints the text, 0 and -1 a time >= or
// time < condition, anything else a label); 2 is an input time event; 4 is a relation whose result
// comes from subKind (2 the value, 3 to 5 a comparison with zero, anything else true or false); 8
// is a state select without an iteration number. Kinds 4 and 8 need text.
void writeDetailLine(FILE *file, int iteration, int kind, const char *text, int subKind, double value) {
    // Line breaks are removed so that each entry stays on one row; if the copy cannot be
    // allocated, the original text is used.
    char *copy = text ? copyTextWithoutLineBreaks(text) : nullptr;
    const char *t = copy ? copy : text;
    if (kind == 1) {
        if (subKind == 1) {
            if (t) fprintf_C(file, "%d;%d;%.400s;\n", iteration, 1, t);
        } else if (subKind == 0) {
            fprintf_C(file, "%d;%d;time >= %.16g;\n", iteration, 1, value);
        } else if (subKind == -1) {
            fprintf_C(file, "%d;%d;time < %.16g;\n", iteration, 1, value);
        } else {
            fprintf_C(file, "%d;%d;Time event;\n", iteration, 1);
        }
    } else if (kind == 2) {
        fprintf_C(file, "%d;%d;Input time event;\n", iteration, 2);
    } else if (kind == 4 && t) {
        char result[40];
        switch (subKind) {
        case 2: snprintf_C(result, sizeof result, "%.16g", value); break;
        case 3: std::strcpy(result, " == 0"); break;
        case 4: std::strcpy(result, " > 0"); break;
        case 5: std::strcpy(result, " < 0"); break;
        default: std::strcpy(result, subKind != 0 ? "true" : "false"); break;
        }
        fprintf_C(file, "%d;%d;%s;%s\n", iteration, 4, t, result);
    } else if (kind == 8 && t) {
        fprintf_C(file, ";%d;State select;%s\n", 8, t);
    }
    std::free(copy);
}

void freeTexts(char **texts, int count) {
    if (!texts) return;
    for (int i = 0; i < count; ++i) std::free(texts[i]);
    std::free(texts);
}

// Closes the log when the unit is unloaded (static destruction runs at
// dlclose and at process exit).
struct EventLogCloser {
    ~EventLogCloser() { closeEventLog(); }
} eventLogCloser;

}  // namespace

// destination needs room for strlen(text) + 1 bytes; it may receive fewer, since newlines are
// dropped.
void copyWithoutLineBreaks(char *destination, const char *text) {
    char *d = destination;
    for (const char *p = text; *p; ++p)
        if (*p != '\n') *d++ = *p;
    *d = '\0';
}

void openEventLog() {
    int32_t *iuser = getGlobalIUSER();
    // Opens early when either event logging or initialization event logging is on, whereas
    // eventLogWrite runs only with the events bit.
    if (!iuser || !(iuser[IUSER_LOG_FLAGS] & (LOG_FLAG_EVENTS | LOG_FLAG_EVENTS_INITIALIZATION))) return;
    std::lock_guard<std::mutex> lock(eventLogMutex);
    openLocked();
}

void eventLogSetRelation(int k, const char *expressionText, const char *crossingText) {
    if (!eventLoggingOn() || !expressionText || !crossingText) return;
    std::lock_guard<std::mutex> lock(eventLogMutex);
    EventLogState *state = eventLogState();
    if (!state) return;
    // The count is fetched once, on the first call that gets this far; without model data or a
    // word table it is 0 and no texts are collected.
    if (state->indicatorCount < 0) {
        // The number of event indicators is the model's number of relations.
        ModelData *md = currentOrDefaultModelData();
        state->indicatorCount = md && modelDataWords() ? modelDataWords()->relationCount(md) : 0;
    }
    // The arrays are allocated once. When allocation fails, storedTexts is set to the count, so
    // the check below returns early on every later call.
    if (state->indicatorCount > 0 && !state->expressionTexts && state->storedTexts < state->indicatorCount) {
        state->expressionTexts = static_cast<char **>(std::calloc((size_t)state->indicatorCount, sizeof(char *)));
        state->crossingTexts = static_cast<char **>(std::calloc((size_t)state->indicatorCount, sizeof(char *)));
        if (!state->expressionTexts || !state->crossingTexts) {
            std::free(state->expressionTexts);
            std::free(state->crossingTexts);
            state->expressionTexts = state->crossingTexts = nullptr;
            state->storedTexts = state->indicatorCount;   // stop collecting
        }
    }
    // k is 1-based, and indices out of range are ignored. storedTexts counts the slots that gained
    // a text, so collection stops once each indicator has been stored.
    if (state->storedTexts >= state->indicatorCount || k < 1 || k > state->indicatorCount) return;
    bool stored = false;
    // The first text stored for a slot is kept; later calls with the same k do not replace it.
    if (!state->expressionTexts[k - 1]) {
        state->expressionTexts[k - 1] = copyTextWithoutLineBreaks(expressionText);
        stored = state->expressionTexts[k - 1] != nullptr;
    }
    if (!state->crossingTexts[k - 1]) {
        state->crossingTexts[k - 1] = copyTextWithoutLineBreaks(crossingText);
        stored = stored || state->crossingTexts[k - 1] != nullptr;
    }
    if (stored) state->storedTexts += 1;
}

void eventLogWrite(int code, double time, int kind, const char *text, int subKind, double value) {
    if (!eventLoggingOn()) return;
    std::lock_guard<std::mutex> lock(eventLogMutex);
    RuntimeGlobals *g = runtimeGlobals();
    // Positive codes only set the iteration number that later detail lines print, and nothing is
    // written.
    if (code >= 1) {
        g->eventIteration = code;
        return;
    }
    // A lazy open here also clears the iteration-failed flag.
    if (!g->eventLogOpened) {
        openLocked();
        g->eventIterationFailed = 0;
    }
    FILE *file = g->eventLogFile;
    EventLogState *state = eventLogState();
    // A summary is skipped only when the last call that reached this point was -6 and no detail
    // line has been written since the last summary; with no state, summaries are always written.
    const bool summaryDue = !state || !(state->suppressSummary && state->detailLines == 0);

    switch (code) {
    case -6:
        if (state) state->suppressSummary = 1;
        break;
    case -5:
        g->eventIterationFailed = 1;
        break;
    case -4:
        // Summary rows fill columns 5 to 7: the time, the event type or label, and the failed
        // flag.
        if (file && summaryDue) fprintf_C(file, ";;;;%.16g;Termination;%d\n", time, g->eventIterationFailed);
        break;
    case -3:
        if (file && summaryDue)
            fprintf_C(file, subKind ? ";;;;%.16g;Initialization;%d\n" : ";;;;%.16g;Initialization (off);%d\n", time,
                      g->eventIterationFailed);
        break;
    case -2:
        if (file && summaryDue) fprintf_C(file, ";;;;%.16g;%d;%d\n", time, kind, g->eventIterationFailed);
        break;
    case -1:
        if (file) writeDetailLine(file, g->eventIteration, kind, text, subKind, value);
        if (state) state->detailLines += 1;
        break;
    default:
        break;
    }
    // Any other code ends the suppression, so -6 affects only the next call.
    if (code != -6 && state) state->suppressSummary = 0;

    // After a summary, crossing signs and pending times are cleared only if rows were written; the
    // iteration counters, the detail count and bifurcationData are reset in every case.
    if (code == -4 || code == -3 || code == -2) {
        if (file && summaryDue && state) {
            writeTriggeringRows(file, state, kind);
            if (state->crossingSigns)
                for (int i = 0; i < state->indicatorCount; ++i) state->crossingSigns[i][0] = state->crossingSigns[i][1] = 0;
            state->timeEventTime = -1;
            state->inputTimeEventTime = -1;
            fprintf_C(file, "\n");
        }
        g->eventIteration = 0;
        g->eventIterationFailed = 0;
        if (state) {
            state->detailLines = 0;
            state->bifurcationData = 0;
        }
        g->lastFlushTime = (int32_t)std::time(nullptr);
    }
    if (file) std::fflush(file);
}

void closeEventLog() {
    std::lock_guard<std::mutex> lock(eventLogMutex);
    RuntimeGlobals *g = runtimeGlobals();
    if (g->eventLogFile) {
        std::fclose(g->eventLogFile);   // releases the file lock
        g->eventLogFile = nullptr;
    }
    // Clearing eventLogOpened lets a later openEventLog or eventLogWrite open the file again.
    g->eventLogOpened = 0;
    if (EventLogState *state = g->eventLogState) {
        // The text arrays are freed with indicatorCount as their length, the same count they were
        // allocated with.
        freeTexts(state->expressionTexts, state->indicatorCount);
        freeTexts(state->crossingTexts, state->indicatorCount);
        std::free(state->crossingSigns);
        std::free(state->residuals);
        std::free(state);
        g->eventLogState = nullptr;
    }
}
