// scripts/install-deps.sh with fake id, dpkg-query and apt-get on PATH: which
// packages of which set it asks for, that an ordinary user who lacks some is
// told to run it once as root (and how), and that nothing missing means
// nothing done.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct InstallCase {
    const char *label;
    const char *set;  // the argument, "" for none
    int uid;
    bool allMissing;  // else all installed
    int status;
    std::vector<const char *> said;     // in the output
    std::vector<const char *> notSaid;  // nowhere in the output
    const char *aptCalls;               // the fake apt-get's log
};

void PrintTo(const InstallCase &c, std::ostream *os) { *os << c.label; }

class InstallDeps : public testing::TestWithParam<InstallCase> {
protected:
    void SetUp() override {
        char name[] = "/tmp/vex_install_deps_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        fs::create_directories(dir / "bin");
        const InstallCase &c = GetParam();
        tool("id", "[ \"$1\" = -u ] && echo " + std::to_string(c.uid));
        tool("dpkg-query", c.allMissing ? "exit 1" : "printf 'install ok installed'");
        tool("apt-get", "echo \"$*\" >>'" + (dir / "apt.log").string() + "'");
    }
    void TearDown() override { fs::remove_all(dir); }

    void tool(const std::string &name, const std::string &body) {
        std::ofstream(dir / "bin" / name) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(dir / "bin" / name, fs::perms::owner_all, fs::perm_options::add);
    }

    fs::path dir;
};

TEST_P(InstallDeps, AsksForItsSetAndNeedsRootOnlyToInstall) {
    const InstallCase &c = GetParam();
    const std::string command = "PATH='" + (dir / "bin").string() + "':\"$PATH\" bash " + VEX_SCRIPTS_DIR +
                                "/install-deps.sh " + c.set + " 2>&1";
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << output;
    for (const char *text : c.said) EXPECT_NE(output.find(text), std::string::npos) << text << " in\n" << output;
    for (const char *text : c.notSaid) EXPECT_EQ(output.find(text), std::string::npos) << text << " in\n" << output;
    std::stringstream apt;
    apt << std::ifstream(dir / "apt.log").rdbuf();
    EXPECT_EQ(apt.str(), c.aptCalls);
}

const std::string scripts = VEX_SCRIPTS_DIR;
const std::string rootCommand = "  sudo bash " + scripts + "/install-deps.sh main\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallDeps,
    testing::Values(
        InstallCase{"UserMissingMain", "main", 1000, true, 1,
                    {"these Debian packages are missing: build-essential ", " libsundials-dev ",
                     "Installing them needs root, once.", rootCommand.c_str()},
                    {"libgtest-dev", "clang", "Installing:"}, ""},
        InstallCase{"UserMissingAll", "", 1000, true, 1,
                    {" libgtest-dev ", " clang ", "/install-deps.sh all\n"}, {}, ""},
        InstallCase{"UserNothingMissing", "all", 1000, false, 0, {}, {"missing", "Installing"}, ""},
        InstallCase{"RootMissingMain", "main", 0, true, 0, {"Installing: build-essential "}, {"libgtest-dev"},
                    "update -qq\ninstall -y -qq --no-install-recommends build-essential cmake g++ python3 dpkg-dev "
                    "libsundials-dev liblapack-dev libblas-dev libmatio-dev zlib1g-dev libzip-dev libxml2-dev\n"},
        InstallCase{"UnknownSet", "tests", 0, true, 2, {"usage: install-deps.sh [main|all]"}, {}, ""}),
    [](const testing::TestParamInfo<InstallCase> &info) { return info.param.label; });

}  // namespace
