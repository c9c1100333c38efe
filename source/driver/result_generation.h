// Internal result generation: an instance whose resultGeneration word is on
// writes its own trajectory file ("<instance name>_internal.mat") while the
// host simulates it. Instantiation leaves the word 0 and nothing in the
// units sets it, so the feature runs only when a test switches it on.
#pragma once

struct FmuInstance;

enum { RESULT_RING_SLOTS = 384, RESULT_RING_CHUNK = 64 };

// After a successful initialisation: creates the writer and the file and
// stores the first sample. Any failure switches the feature off with a
// warning.
void setupResultGeneration(FmuInstance *instance);
// Buffers the instance's present values (forced: also at a time already
// held or not yet due).
void storeResultSample(FmuInstance *instance, int forced);
// Writes every buffered sample to the file.
void flushResultSamples(FmuInstance *instance);
// Stores a last sample, writes everything, closes the file and frees the
// writer. Nothing without a writer.
void finishResultGeneration(FmuInstance *instance);

// Introspection for tests: samples held in the ring, slots with arrays, and
// the file name (null without a writer).
int resultSamplesHeld(const FmuInstance *instance);
int resultSlotsWithArrays(const FmuInstance *instance);
const char *resultFileName(const FmuInstance *instance);
