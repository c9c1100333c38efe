// Stands in for the FMI layer's logger bridge (messageToFmiLogger) in tests
// that link the runtime's lower layers alone, and records every text handed
// over with its flags.
#pragma once

#include <string>
#include <vector>

struct CapturedLine {
    std::string text;
    int immediate;
    int level;
};

std::vector<CapturedLine> &capturedLines();
// True when some captured line equals text exactly; how many do.
bool logged(const std::string &text);
int countLogged(const std::string &text);
