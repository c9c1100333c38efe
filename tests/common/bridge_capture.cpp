#include "bridge_capture.h"

#include "support/message_sink.h"

std::vector<CapturedLine> &capturedLines() {
    static std::vector<CapturedLine> lines;
    return lines;
}

// Test definition of the FMI layer's logger bridge.
void messageToFmiLogger(const char *text, int immediate, int level) {
    capturedLines().push_back({text != nullptr ? text : "", immediate, level});
}

bool logged(const std::string &text) { return countLogged(text) > 0; }

int countLogged(const std::string &text) {
    int k = 0;
    for (const CapturedLine &line : capturedLines())
        if (line.text == text) ++k;
    return k;
}
