// Where runtime and model texts go. The FMI layer registers its logger
// bridge when the library loads; until a sink is registered (a library of
// the lower layers alone) texts are dropped. immediate non-zero emits the
// text now; 0 adds it to the pending text of the instance in evaluation.
// level: 0 log, 1 warning, other error. The text is passed as data, never as
// a format.
#pragma once

typedef void (*MessageSink)(const char *text, int immediate, int level);

void setMessageSink(MessageSink sink);
// Hands one text to the registered sink.
void sendToMessageSink(const char *text, int immediate, int level);
