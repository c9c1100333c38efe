// Table objects belong to the instance that created them: a saved FMU state
// restored after a reset and a new initialisation leaves the instance with
// its own current tables, and every table is destroyed exactly once.
//
// The scripted model stands in for a generated model with tables: the test
// fills the instance's external-object table the way generated code does
// when it initialises, and resets it the way fmi2Reset does.
#include <gtest/gtest.h>

#include <cfloat>
#include <map>
#include <vector>

#include "driver_fixture.h"
#include "fmi2/fmi2_exports.h"
#include "files/table_objects.h"
#include "files/time_tables.h"
#include "fmi/fmu_state.h"
#include "fmi/image_storage.h"

namespace {

std::map<void *, int> destroyedCount;

void destroyTimeTable(void *object, ModelData *) {
    destroyedCount[object] += 1;
    timeTableFree(static_cast<ExternalCombiTimeTable *>(object));
}

// What generated code does at initialisation: one time table per instance.
ExternalCombiTimeTable *initialiseTables(ModelData *md, double level) {
    const double data[] = {0, level, 10, level};
    const int32_t columns[] = {2};
    auto *table = timeTableInit("NoName", "NoName", data, 2, 2, 0, columns, 1, 1, 1, 0, 1, 0);
    mdExternalObjects(md)[0] = {table, destroyTimeTable, EXTERNAL_OBJECT_TIME_TABLE};
    return table;
}

// The hand-built test instance leaves out the arrays a state copy also
// carries; give it some for the test's lifetime.
struct StateArrays {
    double nominals[8] = {}, extra1[8] = {}, extra2[8] = {};
    void attach(TestInstance &instance) {
        instance->nominals = nominals;
        instance->extraReals1 = extra1;
        instance->extraReals2 = extra2;
    }
};

}  // namespace

TEST(TableOwnership, RestoreAfterResetKeepsTheInstancesOwnTables) {
    destroyedCount.clear();
    ExternalCombiTimeTable *first = nullptr, *second = nullptr;
    StateArrays arrays;
    {
        TestInstance instance;
        arrays.attach(instance);
        first = initialiseTables(instance.md(), 1.0);
        ASSERT_NE(first, nullptr);
        fmi2FMUstate saved = nullptr;
        ASSERT_EQ(fmi2GetFMUstate(instance.get(), &saved), fmi2OK);

        resetModelData(instance.md());   // as fmi2Reset does
        EXPECT_EQ(destroyedCount[first], 1);
        second = initialiseTables(instance.md(), 2.0);

        ASSERT_EQ(fmi2SetFMUstate(instance.get(), saved), fmi2OK);
        auto *current = static_cast<ExternalCombiTimeTable *>(mdExternalObjects(instance.md())[0].object);
        EXPECT_EQ(current, second);
        // A step uses the instance's table.
        double next = timeTableNextEvent(current, 0);
        EXPECT_EQ(timeTableValue(current, 1, 5, next, 0), 2.0);
        ASSERT_EQ(fmi2FreeFMUstate(instance.get(), &saved), fmi2OK);
        // The hand-built instance is not freed by fmi2FreeInstance, which
        // also releases the storage a freed state leaves for the next one.
        releaseHeldStates(instance.get());
    }   // the instance is freed
    EXPECT_EQ(destroyedCount.size(), 2u);
    EXPECT_EQ(destroyedCount[first], 1);
    EXPECT_EQ(destroyedCount[second], 1);
}

// A state saved from one instance reaches another only as an image (the
// state itself is refused there): restored, each instance keeps and destroys
// its own table.
TEST(TableOwnership, StateOfAnotherInstanceCarriesNoTable) {
    destroyedCount.clear();
    StateArrays arraysA, arraysB;
    {
        TestInstance a("a"), b("b");
        arraysA.attach(a);
        arraysB.attach(b);
        ExternalCombiTimeTable *ta = initialiseTables(a.md(), 1.0);
        ExternalCombiTimeTable *tb = initialiseTables(b.md(), 3.0);
        fmi2FMUstate saved = nullptr;
        ASSERT_EQ(fmi2GetFMUstate(a.get(), &saved), fmi2OK);
        EXPECT_EQ(fmi2SetFMUstate(b.get(), saved), fmi2Error);
        size_t size = 0;
        ASSERT_EQ(fmi2SerializedFMUstateSize(a.get(), saved, &size), fmi2OK);
        std::vector<char> image(size);
        ASSERT_EQ(fmi2SerializeFMUstate(a.get(), saved, image.data(), size), fmi2OK);
        fmi2FMUstate loaded = nullptr;
        ASSERT_EQ(fmi2DeSerializeFMUstate(b.get(), image.data(), size, &loaded), fmi2OK);
        ASSERT_EQ(fmi2SetFMUstate(b.get(), loaded), fmi2OK);
        ASSERT_EQ(fmi2FreeFMUstate(b.get(), &loaded), fmi2OK);
        EXPECT_EQ(mdExternalObjects(b.md())[0].object, tb);
        EXPECT_EQ(mdExternalObjects(a.md())[0].object, ta);
        ASSERT_EQ(fmi2FreeFMUstate(a.get(), &saved), fmi2OK);
        // What fmi2FreeInstance releases beside the instance's own arrays.
        for (TestInstance *i : {&a, &b}) {
            releaseHeldStates(i->get());
            releaseImageStorage(i->get());
        }
    }
    EXPECT_EQ(destroyedCount.size(), 2u);
    for (const auto &entry : destroyedCount) EXPECT_EQ(entry.second, 1);
}
