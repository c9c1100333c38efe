// Where runtime and model texts go. The FMI layer registers its logger
// bridge when the library loads; until a sink is registered (a library of
// the lower layers alone) texts are dropped. immediate says how the text
// goes out (the values below). level: 0 log, 1 warning, other error. The text
// is passed as data, never as a format.
#pragma once

enum {
    SINK_PENDING = 0,        // added to the pending text of the instance in evaluation
    SINK_MESSAGE = 1,        // emitted now, a message of its own
    SINK_MESSAGE_LINE = 2,   // emitted now, a further line of the message just sent
};

typedef void (*MessageSink)(const char *text, int immediate, int level);

void setMessageSink(MessageSink sink);
// Hands one text to the registered sink.
void sendToMessageSink(const char *text, int immediate, int level);
