// The matrix record and the per-thread message text of the matrix-file layer.
#include "files/amat_matrix.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "support/c_locale.h"
#include "support/thread_context.h"

namespace {

// The calling thread's last text: a constant or its text buffer.
thread_local const char *lastMessage = "No message.";

}  // namespace

const char *amatErrorMessage() { return lastMessage; }

void amatSetMessage(const char *format, ...) {
    // The buffer is this thread's own. If it cannot be had, the message points at a fixed text
    // instead, and the formatted text is lost.
    char *text = threadTextBuffer(ThreadText::MatrixFileError, AMAT_MESSAGE_SIZE);
    if (!text) {
        lastMessage = "Out of memory for the message text.";
        return;
    }
    va_list args;
    va_start(args, format);
    // Formatting is cut at AMAT_MESSAGE_SIZE and uses the "C" locale. The text becomes the last
    // message only after it is complete.
    vsnprintf_C(text, AMAT_MESSAGE_SIZE, format, args);
    va_end(args);
    lastMessage = text;
}

void amatInitMatrix(Amatrix *m) {
    if (!m) return;
    std::memset(m, 0, sizeof *m);
}

void amatSetMatrix(char *name, int32_t nrow, int32_t ncol, int32_t type, void *data, Amatrix *m) {
    if (!m) return;
    m->name = name;
    m->nrow = nrow;
    m->ncol = ncol;
    m->type = type;
    m->data = data;
    m->nrowMax = 0;
    m->nrowRead = 0;
}

void amatFreeStrings(char **texts, int32_t n) {
    if (!texts) return;
    for (int32_t i = 0; i < n; ++i) std::free(texts[i]);
    std::free(texts);
}

void amatFreeMatrix(Amatrix *m) {
    if (!m) return;
    std::free(m->name);
    if (m->type == charMatrix) {
        // With null data, n is 0, so only the null pointer array is passed on.
        amatFreeStrings(static_cast<char **>(m->data), m->data ? m->nrow : 0);
    } else {
        // Row matrices free each of the nrow row pointers before the block that holds them.
        if ((m->type == realRowMatrix || m->type == doubleRowMatrix) && m->data) {
            void **rows = static_cast<void **>(m->data);
            for (int32_t i = 0; i < m->nrow; ++i) std::free(rows[i]);
        }
        std::free(m->data);
    }
    // Zeroing the record makes a second amatFreeMatrix on it free only null pointers.
    amatInitMatrix(m);
}

const char *amatTypeWord(int32_t type) {
    switch (type) {
    case integerMatrix: return "integer";
    case realMatrix: return "real";
    case doubleMatrix: return "double";
    case charMatrix: return "char";
    default: return "unknown";
    }
}
