// A library unloaded while another thread still holds a context from it:
// the thread must later exit without running code of the unloaded library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>
#include <thread>

TEST(LibraryUnload, ThreadOutlivingTheLibraryExitsCleanly) {
    void *library = dlopen(SUPPORT_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto useContext = reinterpret_cast<int (*)()>(dlsym(library, "probeUseContext"));
    ASSERT_NE(useContext, nullptr);

    std::mutex mutex;
    std::condition_variable changed;
    int phase = 0;
    int used = -1;
    std::thread worker([&] {
        used = useContext();  // context, work memory and a text buffer of this thread live in the library
        {
            std::lock_guard<std::mutex> lock(mutex);
            phase = 1;
        }
        changed.notify_all();
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return phase == 2; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return phase == 1; });
    }
    EXPECT_EQ(dlclose(library), 0);
    EXPECT_EQ(dlopen(SUPPORT_UNLOAD_PROBE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
    {
        std::lock_guard<std::mutex> lock(mutex);
        phase = 2;
    }
    changed.notify_all();
    worker.join();  // a key destructor left behind would run in unmapped code here
    EXPECT_EQ(used, 1);
}
