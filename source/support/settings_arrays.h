// The instance settings arrays DUSER and IUSER: every word named once, here,
// with its index and what a saved state may hold in it (the log flags of
// IUSER[1] are in messages.h).
//
// A saved state carries both arrays whole, and an image brings them from
// outside: each word's rule (a FieldRule of fmi/fmu_state_fields.h) is what
// the image check holds it to, and its text, when there is one, is given
// with a refusal. A word that no run holds at a save point (set only within
// one call, or never set at all) is Unset: an image with it set is refused.
// The word tables of the image check are made from these lists, so a word
// added without a rule does not build, and a gap in the indices fails the
// check below.
#pragma once

#include <cstdint>

// WORD(name, index, rule, why)
#define VEX_DUSER_WORDS(WORD)                                                               \
    WORD(INLINE_STEP, 0, Unset, "inline integration is never used")                        \
    /* Written by the crossing-step control of inline integration only; a run   */         \
    /* holds 0 before its initialisation and 1 after.                           */         \
    WORD(STEP_FACTOR, 1, FiniteNotNegative, nullptr)                                       \
    /* Co-Simulation stops a step there; its place against the time is checked */         \
    /* with the image.                                                          */         \
    WORD(NEXT_TIME_EVENT, 2, NotNaN, nullptr)                                              \
    /* The largest sample start: the tolerance of sample-instant counts.        */         \
    WORD(TIME_SCALE, 3, TimeScale, nullptr)                                                \
    WORD(OUTPUT_INTERVAL, 4, FiniteNotNegative, nullptr)

#define VEX_IUSER_WORDS(WORD)                                                               \
    /* Set only by the initialisation of inline integration.                    */         \
    WORD(CROSSING_CONTROL, 0, Unset, "inline integration is never used")                   \
    /* 0 from the initialisation on; an event iteration at its limit turns on   */         \
    /* the event log. Other flags change what the nonlinear solver does. A      */         \
    /* restore keeps the instance's own (the log is its run's file).            */         \
    WORD(LOG_FLAGS, 1, EventLogOnly, nullptr)                                              \
    /* Set by the integrator's root function around its evaluation, for a model */         \
    /* that says it can compute its event indicators alone (the values of that  */         \
    /* evaluation are discarded, so it need not compute the others).            */         \
    WORD(INDICATORS_ALONE, 2, Unset, "set only while the integrator evaluates the event indicators") \
    WORD(LINEARIZATION, 3, Unset, "set only for the duration of a linearisation")          \
    /* Read by the model (it then extrapolates its iteration starts); cleared    */         \
    /* when the integrator is set up and set by no run.                          */         \
    WORD(MODEL_WORD4, 4, Unset, "no run sets it")                                          \
    WORD(INLINE_REQUEST, 5, Unset, "inline integration is never used")                     \
    WORD(STEP_EVENT, 6, Flag, nullptr)                                                     \
    /* Model Exchange: a parameter change the model has not evaluated is in    */         \
    /* continuous-time mode (set there, or set in event mode before the host    */         \
    /* entered it) and no event has taken it yet (see dsblock.cpp); cleared by  */         \
    /* the event iteration and at fmi2Reset.                                    */         \
    WORD(CONTINUOUS_TIME_CHANGE, 7, Flag, nullptr)                                         \
    /* Counted by countParameterChange below.                                    */         \
    WORD(PARAMETER_CHANGES, 8, NotNegative, nullptr)                                       \
    /* Written at every evaluation.                                              */         \
    WORD(EVENT_EVALUATION, 9, Flag, nullptr)                                               \
    /* Read by the model's initialisation, which then skips the parameter        */         \
    /* blocks; set by no run.                                                    */         \
    WORD(INIT_PARAMETERS_DONE, 10, Unset, "no run sets it")                                \
    WORD(SPARE11, 11, Unset, "no run sets it")                                             \
    WORD(CLEARED_EACH_CALL, 12, Unset, "cleared at every evaluation and set by no run")

#define VEX_SETTINGS_ENUM_DUSER(name, index, rule, why) DUSER_##name = index,
#define VEX_SETTINGS_ENUM_IUSER(name, index, rule, why) IUSER_##name = index,
#define VEX_SETTINGS_COUNT(name, index, rule, why) +1
#define VEX_SETTINGS_INDEX(name, index, rule, why) index,

enum { VEX_DUSER_WORDS(VEX_SETTINGS_ENUM_DUSER) };
enum { VEX_IUSER_WORDS(VEX_SETTINGS_ENUM_IUSER) };
enum { DUSER_SIZE = 0 VEX_DUSER_WORDS(VEX_SETTINGS_COUNT), IUSER_SIZE = 0 VEX_IUSER_WORDS(VEX_SETTINGS_COUNT) };

namespace settings_words {
// The words are listed in the order of their indices, every index once.
template <int N>
constexpr bool inOrder(const int (&indices)[N]) {
    for (int k = 0; k < N; ++k)
        if (indices[k] != k) return false;
    return true;
}
constexpr int kDuserIndices[] = {VEX_DUSER_WORDS(VEX_SETTINGS_INDEX)};
constexpr int kIuserIndices[] = {VEX_IUSER_WORDS(VEX_SETTINGS_INDEX)};
static_assert(inOrder(kDuserIndices), "DUSER words out of order or with a gap");
static_assert(inOrder(kIuserIndices), "IUSER words out of order or with a gap");
}  // namespace settings_words

// Counts a parameter change in IUSER[IUSER_PARAMETER_CHANGES]. The model only
// compares the count with the one it last saw, so at the largest int it
// starts again at 1 (never 0, the count a fresh run starts from) instead of
// overflowing.
inline void countParameterChange(int32_t *IUSER) {
    int32_t &count = IUSER[IUSER_PARAMETER_CHANGES];
    count = count < INT32_MAX ? count + 1 : 1;
}
