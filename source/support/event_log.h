// The event log "eventlog.txt": a ';'-separated file in the current directory
// with one line per expression that triggered or took part in an event
// iteration, summary lines per event and rows that name the triggering
// crossing functions. Written only while IUSER[1] (of the instance being
// evaluated) has the event-logging bit 0x2.
//
// The file is written through one stream per unit, guarded by a lock, and
// flushed after every line. Its file is locked as well, so that a second
// model unit in the same process (or another process in the same directory)
// does not truncate and interleave it: the second opener is refused with a
// message and writes no event log.
#pragma once

// Event-log state, created zero-filled on first use and kept in RuntimeGlobals.
struct EventLogState {
    int suppressSummary;
    int detailLines;
    int bifurcationData;
    char **expressionTexts;
    char **crossingTexts;
    int storedTexts;
    int indicatorCount;
    int (*crossingSigns)[2];
    double (*residuals)[2];
    double timeEventTime;
    double inputTimeEventTime;
};


// Stores (once per process) the expression and crossing texts of event
// indicator k (1-based), line breaks removed.
void eventLogSetRelation(int k, const char *expressionText, const char *crossingText);

// The writer. code >= 1 sets the iteration number; -1 writes one detail line;
// -2, -3, -4 write the summary of an event, an initialisation, a termination;
// -5 marks the iteration failed; -6 suppresses the next summary unless detail
// lines follow. kind, text, subKind and value as the codes need them.
void eventLogWrite(int code, double time, int kind, const char *text, int subKind, double value);

// Opens "eventlog.txt" (once; a failed or refused open is not retried) and
// writes the header, when IUSER[1] has bit 0x2 or 0x4.
void openEventLog();

// Copies text into destination without any '\n'. destination must hold
// strlen(text) + 1 characters.
void copyWithoutLineBreaks(char *destination, const char *text);

// Closes the file and releases the collected texts; the next open starts a
// new file. Called when the unit is unloaded.
void closeEventLog();
