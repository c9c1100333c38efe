// Reporting and string allocation for Modelica external code.
#include "support/modelica_utilities.h"

#include <climits>
#include <cstdio>

#include "support/messages.h"
#include "support/strings.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

// Every formatted text goes through a buffer of this size; a longer text is
// cut (vsnprintf always terminates it).
const size_t kFormatBufferSize = 4000;

void formatInto(char (&buffer)[kFormatBufferSize], const char *format, va_list args) {
    if (!format) {
        buffer[0] = '\0';
        return;
    }
    if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
}

}  // namespace

extern "C" {

void ModelicaMessage(const char *string) { appendLogText(string ? string : ""); }

void ModelicaFormatMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[kFormatBufferSize];
    formatInto(buffer, format, args);
    va_end(args);
    appendLogText(buffer);
}

void ModelicaVFormatMessage(const char *format, va_list args) {
    char buffer[kFormatBufferSize];
    formatInto(buffer, format, args);
    ModelicaFormatMessage("%s", buffer);
}

void ModelicaWarning(const char *string) { ModelicaFormatWarning("%s", string ? string : ""); }

void ModelicaFormatWarning(const char *format, ...) {
    va_list args;
    va_start(args, format);
    ModelicaVFormatWarning(format, args);
    va_end(args);
}

void ModelicaVFormatWarning(const char *format, va_list args) {
    char buffer[kFormatBufferSize];
    formatInto(buffer, format, args);
    ModelicaFormatMessage("Warning: %s\n", buffer);
}

void ModelicaError(const char *string) { raiseError(string ? string : ""); }

void ModelicaFormatError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[kFormatBufferSize];
    formatInto(buffer, format, args);
    va_end(args);
    raiseError(buffer);
}

void ModelicaVFormatError(const char *format, va_list args) {
    char buffer[kFormatBufferSize];
    formatInto(buffer, format, args);
    ModelicaFormatError("%s", buffer);
}

char *ModelicaAllocateString(size_t len) {
    // A length beyond int can never fit the character buffer; allocString
    // raises its "Room to allocate string" error for the negative request.
    int request = len > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(len);
    char *text = allocString(request);
    if (text) text[0] = '\0';
    return text;
}

char *ModelicaAllocateStringWithErrorReturn(size_t len) {
    ThreadContext *c = threadContext();
    if (!c->EndRealbuffer) initWorkMemory();
    if (!c->stringmark || !c->Endsimplestring) return nullptr;
    size_t room = static_cast<size_t>(c->Endsimplestring - c->stringmark);
    if (len >= room || len + 1 >= room) return nullptr;
    return ModelicaAllocateString(len);
}

}  // extern "C"
