// File and directory functions, environment, time and process id.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "modelica_fixture.h"
#include "support/modelica_external.h"

namespace {

class ModelicaFiles : public ModelicaTest {};

}  // namespace

// A trailing slash on a regular file still reports regular, an empty name reports none, and
// /dev/null is the special case.
TEST_F(ModelicaFiles, StatTable) {
    writeFile("plain", "x");
    ModelicaInternal_mkdir(path("sub").c_str());
    const struct {
        std::string name;
        int type;
    } cases[] = {
        {path("plain"), FILE_TYPE_REGULAR},   {path("sub"), FILE_TYPE_DIRECTORY},
        {path("sub") + "/", FILE_TYPE_DIRECTORY}, {path("missing"), FILE_TYPE_NONE},
        {path("plain") + "/", FILE_TYPE_REGULAR}, {"/dev/null", FILE_TYPE_SPECIAL},
        {"", FILE_TYPE_NONE},
    };
    // Streaming the name after the check identifies which row failed.
    for (const auto &c : cases) EXPECT_EQ(ModelicaInternal_stat(c.name.c_str()), c.type) << c.name;
}

// Each failure message is a description, the quoted path, then the system error text. The steps
// depend on their order: the directory must hold sub/a for rmdir to fail, and sub/a must already
// be renamed away for the second rename to fail.
TEST_F(ModelicaFiles, DirectoriesRenameRemove) {
    const std::string sub = path("sub");
    ModelicaInternal_mkdir(sub.c_str());
    // A second mkdir of the same path fails with the system's "File exists" text.
    EXPECT_EQ(errorOf([&] { ModelicaInternal_mkdir(sub.c_str()); }),
              "Not possible to create new directory\n\"" + sub + "\":\nFile exists");
    writeFile("sub/a", "1");
    // rmdir fails here only because sub/a was written into the directory just before.
    EXPECT_EQ(errorOf([&] { ModelicaInternal_rmdir(sub.c_str()); }),
              "Not possible to remove directory\n\"" + sub + "\":\nDirectory not empty");
    ModelicaInternal_rename(path("sub/a").c_str(), path("sub/b").c_str());
    EXPECT_EQ(ModelicaInternal_stat(path("sub/b").c_str()), FILE_TYPE_REGULAR);
    // sub/a no longer exists after the rename on the line above, so this rename fails with "No
    // such file or directory".
    EXPECT_EQ(errorOf([&] { ModelicaInternal_rename(path("sub/a").c_str(), path("sub/c").c_str()); }),
              "renaming \"" + path("sub/a") + "\" to \"" + path("sub/c") + "\" failed:\nNo such file or directory");
    // removeFile refuses to remove a directory.
    EXPECT_EQ(errorOf([&] { ModelicaInternal_removeFile(sub.c_str()); }),
              "Not possible to remove file \"" + sub + "\":\nIs a directory");
    // The file goes first, leaving the directory empty so that rmdir succeeds.
    ModelicaInternal_removeFile(path("sub/b").c_str());
    ModelicaInternal_rmdir(sub.c_str());
    EXPECT_EQ(ModelicaInternal_stat(sub.c_str()), FILE_TYPE_NONE);
}

TEST_F(ModelicaFiles, CopyFileAndItsRefusals) {
    // The literal holds 9 characters (b, i, n, NUL, a, r, y, CR, LF), and the length 10 also takes
    // its terminating NUL. The content is therefore 10 bytes with two embedded NULs, and the copy
    // must reproduce them exactly.
    const std::string from = writeFile("from", std::string("bin\0ary\r\n", 10));
    ModelicaInternal_mkdir(path("dir").c_str());
    ModelicaInternal_copyFile(from.c_str(), path("to").c_str());
    EXPECT_EQ(readFile(path("to")), std::string("bin\0ary\r\n", 10));
    // The rows follow the order of the refusals: missing source, directory, non-regular file,
    // existing target, then a failed open. The fourth row relies on path("to") having been created
    // by the copy above, and dir/no does not exist, so the last row gets ENOENT.
    const struct {
        std::string from, to, error;
    } refusals[] = {
        {path("none"), path("x"), "\"" + path("none") + "\" cannot be copied\nbecause it does not exist"},
        {path("dir"), path("x"), "\"" + path("dir") + "\" cannot be copied\nbecause it is a directory"},
        {"/dev/null", path("x"), "\"/dev/null\" cannot be copied\nbecause it is not a regular file"},
        {from, path("to"), "\"" + from + "\" cannot be copied\nbecause the target \"" + path("to") + "\" exists"},
        {from, path("dir/no/x"),
         "\"" + from + "\" cannot be copied to \"" + path("dir/no/x") + "\":\nNo such file or directory"},
    };
    for (const auto &r : refusals)
        EXPECT_EQ(errorOf([&] { ModelicaInternal_copyFile(r.from.c_str(), r.to.c_str()); }), r.error);
}

TEST_F(ModelicaFiles, DirectoryListing) {
    for (const char *name : {"a", "b", "c"}) writeFile(name, "");
    ModelicaInternal_mkdir(path("d").c_str());
    // The count covers both the files and the subdirectory d (4 in all), with no entries for "."
    // or "..".
    EXPECT_EQ(ModelicaInternal_getNumberOfFiles(directory.c_str()), 4);
    const char *names[4] = {};
    ModelicaInternal_readDirectory(directory.c_str(), 4, names);
    // The order of the listing is not fixed, so the names are sorted before they are compared.
    std::vector<std::string> listed(names, names + 4);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a", "b", "c", "d"}));
    const char *few[3] = {};
    // A name array smaller than the directory (3 slots for 4 entries) and a larger one (5 slots)
    // each raise their own message.
    EXPECT_EQ(errorOf([&] { ModelicaInternal_readDirectory(directory.c_str(), 3, few); }),
              "Not possible to get file names of \"" + directory +
                  "\":\nMore files in this directory as reported by nFiles (= 3)");
    const char *many[5] = {};
    EXPECT_EQ(errorOf([&] { ModelicaInternal_readDirectory(directory.c_str(), 5, many); }),
              "Not possible to get file names of \"" + directory +
                  "\":\nLess files (= 4) found as defined by argument nNames (= 5)");
    // For a missing directory, readDirectory's message carries a "1: " prefix that
    // getNumberOfFiles's message lacks.
    EXPECT_EQ(errorOf([&] { ModelicaInternal_readDirectory(path("none").c_str(), 1, many); }),
              "1: Not possible to get file names of \"" + path("none") + "\":\nNo such file or directory");
    EXPECT_EQ(errorOf([&] { ModelicaInternal_getNumberOfFiles(path("none").c_str()); }),
              "Not possible to get number of files in \"" + path("none") + "\":\nNo such file or directory");
}

TEST_F(ModelicaFiles, FullPathNameCwdAndChdir) {
    // The current directory is saved first so that the chdir at the end can restore it for later
    // tests. EXPECT failures are not fatal, so that restore still runs.
    char saved[1024];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ModelicaInternal_mkdir(path("d").c_str());
    ModelicaInternal_chdir(directory.c_str());
    EXPECT_EQ(std::string(ModelicaInternal_getcwd(0)), directory);
    const struct {
        const char *name;
        std::string full;
    } cases[] = {
        {"x.txt", directory + "/x.txt"}, {"d/", directory + "/d/"},       {"./d/../y", directory + "/y"},
        {"/abs/./p", "/abs/p"},          {"/abs/q/", "/abs/q/"},          {"/", "/"},
    };
    for (const auto &c : cases) EXPECT_EQ(std::string(ModelicaInternal_fullPathName(c.name)), c.full) << c.name;
    EXPECT_EQ(errorOf([&] { ModelicaInternal_chdir(path("none").c_str()); }),
              "Not possible to change current working directory to\n\"" + path("none") +
                  "\":\nNo such file or directory");
    ModelicaInternal_chdir(saved);
}

// Each call gives a new name of a file that it has created, so no other
// process can take the name in between.
TEST_F(ModelicaFiles, TemporaryFileNamesAreNewFiles) {
    // TMPDIR points the names into the scratch directory, so TearDown removes the created files.
    // The variable is unset before the checks so that a failing EXPECT cannot leave it set.
    setenv("TMPDIR", directory.c_str(), 1);
    const std::string first = ModelicaInternal_temporaryFileName();
    const std::string second = ModelicaInternal_temporaryFileName();
    unsetenv("TMPDIR");
    EXPECT_NE(first, second);
    // rfind with position 0 matches only at the start, so this checks that the name begins with
    // the directory prefix.
    EXPECT_EQ(first.rfind(directory + "/", 0), 0u);
    EXPECT_EQ(ModelicaInternal_stat(first.c_str()), FILE_TYPE_REGULAR);
    EXPECT_EQ(ModelicaInternal_stat(second.c_str()), FILE_TYPE_REGULAR);
}

TEST_F(ModelicaFiles, EnvironmentVariables) {
    ModelicaInternal_setenv("VEX_MODELICA_TEST", "a/b\\c", 1);
    const char *content = nullptr;
    int exist = -1;
    ModelicaInternal_getenv("VEX_MODELICA_TEST", 0, &content, &exist);
    EXPECT_STREQ(content, "a/b\\c");  // stored as given
    EXPECT_EQ(exist, 1);
    // A second argument of 1 returns the value with each backslash turned into a slash.
    ModelicaInternal_getenv("VEX_MODELICA_TEST", 1, &content, &exist);
    EXPECT_STREQ(content, "a/b/c");
    unsetenv("VEX_MODELICA_TEST");
    ModelicaInternal_getenv("VEX_MODELICA_TEST", 0, &content, &exist);
    EXPECT_STREQ(content, "");
    EXPECT_EQ(exist, 0);
    // A name that contains '=' is rejected with EINVAL's text.
    EXPECT_EQ(errorOf([] { ModelicaInternal_setenv("A=B", "x", 0); }),
              "Not possible to set environment variable:\nInvalid argument");
}

TEST_F(ModelicaFiles, TimeAndProcess) {
    int ms, sec, min, hour, mday, mon, year;
    // The wall time is read before the call, so the year check can differ only if the call crosses
    // a year boundary.
    const std::time_t before = std::time(nullptr);
    ModelicaInternal_getTime(&ms, &sec, &min, &hour, &mday, &mon, &year);
    std::tm local;
    localtime_r(&before, &local);
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 999);
    EXPECT_EQ(year, local.tm_year + 1900);
    // The month is 1-based, unlike tm_mon. The seconds bound of 60 allows for a leap second.
    EXPECT_GE(mon, 1);
    EXPECT_LE(mon, 12);
    EXPECT_GE(mday, 1);
    EXPECT_LE(mday, 31);
    EXPECT_LT(hour, 24);
    EXPECT_LT(min, 60);
    EXPECT_LE(sec, 60);
    EXPECT_EQ(ModelicaInternal_getpid(), static_cast<int>(getpid()));
}

TEST(ModelicaSplice, StepAndDerivatives) {
    // spliceStep(x, band) rises from 0 at -band through 0.5 at 0 to 1 at +band.
    EXPECT_EQ(spliceStep(0.0, 2.0), 0.5);
    EXPECT_EQ(spliceStep(-2.0, 2.0), 0.0);
    EXPECT_EQ(spliceStep(2.0, 2.0), 1.0);
    EXPECT_EQ(spliceStep(2.0, -2.0), 0.0);  // a negative band mirrors the step
    // Outside the band (x = 3 with a band of 2) the derivative is zero.
    EXPECT_EQ(spliceStepDerivative(3.0, 2.0, 1.0, 0.0), 0.0);
    // Derivative at the centre: (pi/2)/(2 deltax).
    EXPECT_NEAR(spliceStepDerivative(0.0, 2.0, 1.0, 0.0), std::asin(1.0) / 4.0, 1e-15);
    const double h = 1e-6, x = 0.7, dx = 2.0;
    // A central difference of the step along x + h·dx, divided by 2h, approximates the step's
    // slope times dx, which is the value the derivative call returns.
    const double numeric = (spliceStep(x + h * dx, 2.0) - spliceStep(x - h * dx, 2.0)) / (2 * h);
    EXPECT_NEAR(spliceStepDerivative(x, 2.0, dx, 0.0), numeric, 1e-7);
    // With x = 3 above the band the result is the first derivative argument, 7, and with x = -3 it
    // is the second, 9.
    EXPECT_EQ(spliceFunctionDerivative(5.0, 1.0, 3.0, 2.0, 7.0, 9.0, 1.0, 0.0), 7.0);
    EXPECT_EQ(spliceFunctionDerivative(5.0, 1.0, -3.0, 2.0, 7.0, 9.0, 1.0, 0.0), 9.0);
    // At the centre, the difference of the first two arguments, 5 - 1 = 4, times the step slope
    // asin(1)/4 gives pi/2.
    EXPECT_NEAR(spliceFunctionDerivative(5.0, 1.0, 0.0, 2.0, 0.0, 0.0, 1.0, 0.0),
                4.0 * std::asin(1.0) / 4.0, 1e-15);
}
