// The shared table store: rereading a table in place (replace mode) and its
// refusal while other objects hold the entry; objects on several threads
// opening, reading and releasing the same table file.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "files/table_interpolation.h"
#include "files/table_objects.h"
#include "files/table_store.h"
#include "table_test_helpers.h"

namespace {

const int32_t kSecond[] = {2};

// Replace mode rereads the file into the entry when one object holds it;
// with another holder the two would see their table change underneath, so
// it is refused with the names and nothing changes.
TEST(TableStore, ReplaceRereadsASoleEntryAndIsRefusedForASharedOne) {
    struct Case {
        const char *label;
        int holders;
        bool refused;
    };
    const Case cases[] = {{"SoleHolder", 1, false}, {"SharedEntry", 2, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        BoundModelData bound;
        ScratchFolder folder;
        const std::string file = folder.write("replace.txt", "#1\ndouble tab(2,2)\n0 1\n1 1\n");
        std::vector<SharedTable *> held;
        size_t rows = 0, columns = 0;
        for (int i = 0; i < k.holders; ++i) {
            held.push_back(acquireSharedTable(file.c_str(), "tab", &rows, &columns, 0, 0));
            ASSERT_NE(held.back(), nullptr);
        }
        folder.write("replace.txt", "#1\ndouble tab(3,2)\n0 7\n1 7\n2 7\n");
        SharedTable *replaced = nullptr;
        const std::string raised = raisedBy([&] {
            replaced = acquireSharedTable(file.c_str(), "tab", &rows, &columns, 0, 1);
        });
        if (k.refused) {
            EXPECT_EQ(raised, "Not possible to update shared table \"tab\" from \"" + file +
                                  "\": File and table name must be unique.\n");
            EXPECT_EQ(held[0]->rowCount, 2u);
            EXPECT_EQ(held[0]->table[1], 1.0);
        } else {
            EXPECT_EQ(raised, "<none>");
            EXPECT_EQ(replaced, held[0]);
            EXPECT_EQ(rows, 3u);
            EXPECT_EQ(held[0]->rowCount, 3u);
            EXPECT_EQ(held[0]->table[5], 7.0);
        }
        // Replacing adds no reference, refused or not.
        EXPECT_EQ(sharedTableReferences(file.c_str(), "tab"), static_cast<size_t>(k.holders));
        for (SharedTable *entry : held) releaseSharedTable(entry->key);
        EXPECT_EQ(sharedTableReferences(file.c_str(), "tab"), 0u);
    }
}

// Objects of instances on several threads open the same table file, read it
// and release it, over and over: every read sees the file's values, and when
// all are gone the store holds nothing of the file.
TEST(TableStoreThreads, ObjectsOnSeveralThreadsShareOneFile) {
    ScratchFolder folder;
    const std::string file = folder.write("threads.txt", "#1\ndouble tab(3,2)\n0 0\n1 10\n2 20\n");
    const size_t before = sharedTableCount();
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0}, missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                ExternalCombiTable1D *object = table1DInit(file.c_str(), "tab", nullptr, 0, 0, kSecond, 1, 1, 1, 0);
                if (object == nullptr) {
                    ++missing;
                    continue;
                }
                const double u = 0.5 + (t + round) % 3 * 0.5;   // 0.5, 1.0 or 1.5
                if (table1DValue(object, 1, u) != 10 * u) ++wrong;
                table1DFree(object);
            }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(sharedTableReferences(file.c_str(), "tab"), 0u);
    EXPECT_EQ(sharedTableCount(), before);
}

}  // namespace
