#include "bridge_capture.h"

#include "support/message_sink.h"

std::vector<CapturedLine> &capturedLines() {
    static std::vector<CapturedLine> lines;
    return lines;
}

namespace {
// Stands in for the FMI layer's logger bridge as the runtime's message sink.
void captureText(const char *text, int immediate, int level) {
    capturedLines().push_back({text != nullptr ? text : "", immediate, level});
}
const bool sinkRegistered = (setMessageSink(captureText), true);
}  // namespace

bool logged(const std::string &text) { return countLogged(text) > 0; }

int countLogged(const std::string &text) {
    int k = 0;
    for (const CapturedLine &line : capturedLines())
        if (line.text == text) ++k;
    return k;
}
