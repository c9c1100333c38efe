#include "logger_capture.h"

#include "support/message_sink.h"
#include "support/thread_context.h"

std::vector<LoggedLine> &loggedLines() {
    static std::vector<LoggedLine> lines;
    return lines;
}

// Test definition of the FMI layer's bridge.
void messageToFmiLogger(const char *text, int immediate, int level) {
    loggedLines().push_back(LoggedLine{text, immediate, level});
}

BoundModelData::BoundModelData() {
    md_.duser = duser;
    md_.iuser = iuser;
    setCurrentModelData(&md_);
    loggedLines().clear();
}

BoundModelData::~BoundModelData() { unbindModelData(&md_); }
