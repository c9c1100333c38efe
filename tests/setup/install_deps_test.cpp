// scripts/install-deps.sh with fake id, dpkg, dpkg-query and apt-get on PATH:
// which packages of which set it asks for, that an ordinary user who lacks
// some is told to run it once as root (and how), that nothing missing means
// nothing done, and what counts as installed where dpkg knows a package for
// several architectures.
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
    // What dpkg knows of every package: one line "<architecture>|<status>"
    // per instance, none when it knows no such package.
    const char *instances;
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
        tool("dpkg", "[ \"$1\" = --print-architecture ] && echo amd64");
        std::ofstream(dir / "instances") << c.instances;
        // As dpkg-query -W -f=<format> <package> does: the format, its
        // fields and escapes filled in, once per instance.
        tool("dpkg-query", "format=${2#-f=}\nfound=\n"
                           "while IFS='|' read -r arch status; do\n"
                           "  found=1\n"
                           "  printf \"$(printf '%s' \"$format\" | sed \"s/[$]{Architecture}/$arch/g; "
                           "s/[$]{Status}/$status/g\")\"\n"
                           "done <'" + (dir / "instances").string() + "'\n"
                           "[ -n \"$found\" ] || { echo \"dpkg-query: no packages found matching $3\" >&2; exit 1; }");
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
        InstallCase{"UserMissingMain", "main", 1000, "", 1,
                    {"these Debian packages are missing: build-essential ", " libsundials-dev ",
                     "Installing them needs root, once.", rootCommand.c_str()},
                    {"libgtest-dev", "clang", "Installing:"}, ""},
        InstallCase{"UserMissingAll", "", 1000, "", 1,
                    {" libgtest-dev ", " clang ", "/install-deps.sh all\n"}, {}, ""},
        InstallCase{"UserNothingMissing", "all", 1000, "amd64|install ok installed\n", 0, {},
                    {"missing", "Installing"}, ""},
        // Installed for the machine's architecture and another: two lines.
        InstallCase{"UserTwoArchitectures", "all", 1000,
                    "amd64|install ok installed\ni386|install ok installed\n", 0, {}, {"missing", "Installing"},
                    ""},
        InstallCase{"UserArchitectureIndependent", "all", 1000, "all|install ok installed\n", 0, {},
                    {"missing", "Installing"}, ""},
        // Another architecture's instance does not serve this machine's
        // build, nor does one removed with its configuration files left.
        InstallCase{"UserOtherArchitectureOnly", "main", 1000,
                    "amd64|deinstall ok config-files\ni386|install ok installed\n", 1,
                    {"these Debian packages are missing: build-essential ", rootCommand.c_str()}, {}, ""},
        InstallCase{"RootMissingMain", "main", 0, "", 0, {"Installing: build-essential "}, {"libgtest-dev"},
                    "update -qq\ninstall -y -qq --no-install-recommends build-essential cmake g++ python3 dpkg-dev "
                    "libsundials-dev liblapack-dev libblas-dev libmatio-dev zlib1g-dev libzip-dev libxml2-dev libxxhash-dev\n"},
        InstallCase{"UnknownSet", "tests", 0, "", 2, {"usage: install-deps.sh [main|all]"}, {}, ""}),
    [](const testing::TestParamInfo<InstallCase> &info) { return info.param.label; });

}  // namespace
