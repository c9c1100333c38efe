/*
 * Binds the test's ModelData, with its own DUSER and IUSER arrays, to the thread and clears
 * earlier captures; destruction unbinds it.
 */
#include "logger_capture.h"

#include "bare_blocks.h"
#include "support/thread_context.h"

BoundModelData::BoundModelData() {
    registerBareBlockWords();
    md_.duser = duser;
    md_.iuser = iuser;
    setCurrentModelData(&md_);
    capturedLines().clear();
}

BoundModelData::~BoundModelData() { unbindModelData(&md_); }
