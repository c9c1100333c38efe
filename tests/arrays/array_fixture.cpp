/*
 * Defines the message sink as appending each text, null as empty, to one process-wide list that
 * tests read.
 */
#include <string>
#include <vector>

#include "support/message_sink.h"

std::vector<std::string> &arrayLogLines() {
    static std::vector<std::string> lines;
    return lines;
}

void messageToFmiLogger(const char *text, int, int) { arrayLogLines().push_back(text ? text : ""); }
