// The single sink of runtime and model texts: the FMI layer's logger bridge.
// immediate non-zero emits the text now; 0 adds it to the pending text of
// the instance in evaluation. level: 0 log, 1 warning, other error. The text
// is passed as data, never as a format.
#pragma once

void messageToFmiLogger(const char *text, int immediate, int level);
