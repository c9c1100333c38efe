/*
 * Registers a single table of accessors for bare ModelData blocks: time, terminate word, user
 * arrays and relation count. Its default block is always null.
 */
#include "bare_blocks.h"

#include "modeldata/model_data.h"
#include "support/thread_context.h"

namespace {

const ModelDataWords kBareWords = {
    /* defaultBlock */ [] { return static_cast<ModelData *>(nullptr); },
    /* time */ [](ModelData *md) { return &md->time; },
    /* terminateWord */ [](ModelData *md) { return &md->terminateWord; },
    /* duser */ [](ModelData *md) { return md->duser; },
    /* iuser */ [](ModelData *md) { return md->iuser; },
    /* relationCount */ [](ModelData *md) { return md->dims.nRelations; },
};

}  // namespace

void registerBareBlockWords() { registerModelDataWords(&kBareWords); }
