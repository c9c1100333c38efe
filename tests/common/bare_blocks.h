// Tests that build ModelData blocks of their own, without a model, tell the
// support library where a block's words are (the model-data layer does so in
// a unit). Call before binding such a block to the thread.
#pragma once

void registerBareBlockWords();
