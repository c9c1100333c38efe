// The packaged units run where nothing but glibc is installed, and a host's
// own CVODE, LAPACK, BLAS or matio never changes their results: a small host
// written in C (portable_host.c) simulates each unit in both interface types
// and writes its trajectory to the bit; runs elsewhere must write the same.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korbisan2_variables.h"
#include "model_units.h"
#include "unit_loader.h"
#include "vantrel_variables.h"

namespace fs = std::filesystem;

namespace {

struct RunCase {
    const char *label;
    const char *unit;
    const char *interfaceType;
    const char *stopTime;
    const char *step;
    int states;
    std::vector<std::pair<uint32_t, const char *>> sets;
    std::vector<uint32_t> gets;
    int rows;   // output lines: the start and every step
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.label; }

std::string hex(uint32_t reference) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", reference);
    return text;
}

// Short runs that pass the units' events (Vantrel's ramps at 0.4 .. 1 s,
// Korbisan2's controller) and, in Co-Simulation, CVODE with its dense LU.
const std::vector<RunCase> &runCases() {
    static const std::vector<RunCase> cases = {
        {"VantrelModelExchange", "Vantrel", "me", "2", "0.001", 3, {},
         {vantrel::pipe_T, vantrel::heatCapacitor_T, vantrel::speed_phi}, 2001},
        {"VantrelCoSimulation", "Vantrel", "cs", "2", "0.01", 3, {},
         {vantrel::pipe_T, vantrel::heatCapacitor_T, vantrel::speed_phi}, 201},
        {"Korbisan2ModelExchange", "Korbisan2", "me", "20", "0.005", 30, {{korbisan2::TDryBul, "268.15"}},
         {korbisan2::Pel}, 4001},
        {"Korbisan2CoSimulation", "Korbisan2", "cs", "7200", "60", 30, {{korbisan2::TDryBul, "268.15"}},
         {korbisan2::Pel, korbisan2::heaCap_T}, 121},
    };
    return cases;
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The host's arguments for one case: unit library, GUID, resources, run,
// output file, then values to set and get.
std::vector<std::string> hostArguments(const RunCase &c, const std::string &library, const std::string &resources,
                                       const std::string &output) {
    std::vector<std::string> args = {library, describedGuid(modelUnit(c.unit).modelDescription), resources,
                                     c.interfaceType, c.stopTime, c.step, std::to_string(c.states), output};
    for (const auto &[reference, value] : c.sets) args.insert(args.end(), {"set", hex(reference), value});
    for (uint32_t reference : c.gets) args.insert(args.end(), {"get", hex(reference)});
    return args;
}

// Runs the host (inside newRoot when given, where it is /host) with standard
// error to errorFile; the exit status, or -1 when it did not exit normally.
int runHost(const std::string &host, const std::vector<std::string> &args, const std::string &newRoot,
            const fs::path &errorFile) {
    pid_t child = fork();
    if (child == 0) {
        FILE *log = std::freopen(errorFile.c_str(), "w", stderr);
        if (log == nullptr) _exit(120);
        if (!newRoot.empty() && (chroot(newRoot.c_str()) != 0 || chdir("/") != 0)) {
            std::perror("chroot");
            _exit(121);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(host.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(host.c_str(), argv.data());
        std::perror("execv");
        _exit(122);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vex-portable-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// The trajectory of the host's run on the unit of the build, outside any root.
std::string normalRun(const RunCase &c, const fs::path &dir, const std::vector<std::string> &preloads = {}) {
    fs::path output = dir / (std::string(c.label) + ".txt");
    fs::path errors = dir / (std::string(c.label) + ".log");
    std::vector<std::string> args = hostArguments(c, modelUnit(c.unit).library, "file://" + dir.string(), output);
    for (const std::string &library : preloads) args.insert(args.end(), {"preload", library});
    int status = runHost(VEX_PORTABLE_HOST, args, "", errors);
    EXPECT_EQ(status, 0) << readFile(errors);
    return readFile(output);
}

int lineCount(const std::string &text) {
    int lines = 0;
    for (char ch : text) lines += ch == '\n';
    return lines;
}

// The file of the library that holds the symbol, as this process loaded it.
std::string libraryOf(const void *symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

class UnitRuns : public testing::TestWithParam<RunCase> {};

// A root of the loader, libc, libm, the host and the unpacked package: the
// unit opens and simulates there as it does in the build, to the bit.
TEST_P(UnitRuns, RunInARootOfOnlyGlibc) {
    if (geteuid() != 0) GTEST_SKIP() << "changing the root directory needs root";
    const RunCase &c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path root = dir.path() / "root";
    const std::string libc = libraryOf(reinterpret_cast<void *>(&std::printf));
    const std::string libm = libraryOf(reinterpret_cast<void *>(static_cast<double (*)(double)>(&::cos)));
    ASSERT_NE(libc.find("libc.so.6"), std::string::npos) << libc;
    ASSERT_NE(libm.find("libm.so.6"), std::string::npos) << libm;
    fs::create_directories(root / "lib64");
    fs::create_directories(root / "lib/x86_64-linux-gnu");
    fs::copy_file("/lib64/ld-linux-x86-64.so.2", root / "lib64/ld-linux-x86-64.so.2");
    fs::copy_file(libc, root / "lib/x86_64-linux-gnu/libc.so.6");
    fs::copy_file(libm, root / "lib/x86_64-linux-gnu/libm.so.6");
    fs::copy_file(VEX_PORTABLE_HOST, root / "host");
    std::string unpack = "unzip -q '" + modelUnit(c.unit).fmu + "' -d '" + (root / "fmu").string() + "'";
    ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;

    const std::string library = "/fmu/binaries/linux64/" + std::string(c.unit) + ".so";
    ASSERT_TRUE(fs::exists(root.string() + library));
    int status = runHost("/host", hostArguments(c, library, "file:///fmu/resources", "/out.txt"), root.string(),
                         dir.path() / "root.log");
    ASSERT_EQ(status, 0) << readFile(dir.path() / "root.log");
    std::string inRoot = readFile(root / "out.txt");
    EXPECT_EQ(lineCount(inRoot), c.rows);
    EXPECT_EQ(inRoot, normalRun(c, dir.path()));
}

// A host that already has the system's CVODE, LAPACK, BLAS and matio, and
// before them a library that kills the process if a unit calls into it in
// their place, loaded for everything after them: the unit uses its own and
// gives the same trajectory to the bit.
TEST_P(UnitRuns, IgnoreTheHostsOwnLibraries) {
    const RunCase &c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string alone = normalRun(c, dir.path());
    EXPECT_EQ(lineCount(alone), c.rows);
    std::string crowded = normalRun(c, dir.path(),
                                    {VEX_INTERPOSER, "libsundials_cvode.so.6", "libsundials_nvecserial.so.6",
                                     "libsundials_sunmatrixdense.so.4", "libsundials_sunlinsoldense.so.4.4.1",
                                     "liblapack.so.3", "libblas.so.3", "libmatio.so.11"});
    EXPECT_EQ(crowded, alone);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitRuns, testing::ValuesIn(runCases()),
                         [](const testing::TestParamInfo<RunCase> &info) { return std::string(info.param.label); });

}  // namespace
