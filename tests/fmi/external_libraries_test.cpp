// The loader of the external libraries a model lists: entries by name or
// beside the unit ("./name", searched in the unit's own folder), a library
// that cannot be loaded left as a null handle, handles kept across a second
// load, and everything released on unload.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "fmi/fmi_functions.h"

namespace {

// The file of a library this process has loaded (the C library's, found
// through one of its functions).
std::string loadedLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&dlclose), &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

TEST(ExternalLibraries, LoadsByNameAndBesideTheUnitAndUnloads) {
    const std::string path = loadedLibraryPath();
    ASSERT_FALSE(path.empty());
    const std::string base = path.substr(path.find_last_of('/') + 1);
    const std::string beside = "./" + base;
    // The unit's own path: a file in the library's folder.
    const std::string modulePath = path.substr(0, path.find_last_of('/')) + "/unit.so";
    const char *const list[] = {path.c_str(), beside.c_str(), "./no_such_library_here.so", "no_such_library.so",
                                nullptr};
    void **handles = nullptr;
    loadExternalLibraries(list, &handles, 1, modulePath.c_str());
    ASSERT_NE(handles, nullptr);
    EXPECT_NE(handles[0], nullptr);
    EXPECT_NE(handles[1], nullptr) << beside << " beside " << modulePath;
    EXPECT_EQ(handles[2], nullptr);
    EXPECT_EQ(handles[3], nullptr);
    // A second load keeps the handles it has.
    void *first = handles[0];
    void **array = handles;
    loadExternalLibraries(list, &handles, 1, modulePath.c_str());
    EXPECT_EQ(handles, array);
    EXPECT_EQ(handles[0], first);
    loadExternalLibraries(list, &handles, 0, modulePath.c_str());
    EXPECT_EQ(handles, nullptr);
    loadExternalLibraries(list, &handles, 0, modulePath.c_str());   // nothing left: nothing happens
    EXPECT_EQ(handles, nullptr);
}

TEST(ExternalLibraries, NothingListedLoadsNothing) {
    const char *const empty[] = {nullptr};
    void **handles = nullptr;
    loadExternalLibraries(empty, &handles, 1, "/somewhere/unit.so");
    EXPECT_EQ(handles, nullptr);
    loadExternalLibraries(nullptr, &handles, 1, "/somewhere/unit.so");
    EXPECT_EQ(handles, nullptr);
    const char *const one[] = {"./no_such_library.so", nullptr};
    loadExternalLibraries(one, nullptr, 1, nullptr);
    // Without the unit's path a "./" entry is taken as it stands, and fails here.
    loadExternalLibraries(one, &handles, 1, nullptr);
    ASSERT_NE(handles, nullptr);
    EXPECT_EQ(handles[0], nullptr);
    loadExternalLibraries(one, &handles, 0, nullptr);
    EXPECT_EQ(handles, nullptr);
}

}  // namespace
