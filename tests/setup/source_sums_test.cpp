// The dependency build refuses an upstream archive that differs from the
// SHA-256 recorded in the repository (scripts/check-source-sums.sh), takes
// Debian's part of any revision, and the record names the upstream version
// and the sum of its archive.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;


struct SumsCase {
    const char *label;
    std::vector<std::pair<const char *, const char *>> files;  // name, content
    bool accepted;
    const char *expected;  // part of the report
};

void PrintTo(const SumsCase &c, std::ostream *os) { *os << c.label; }

std::string sha256(const std::string &text) {
    // The test computes its sums with the same tool the script uses.
    const fs::path file = fs::temp_directory_path() / ("vex_sum_" + std::to_string(getpid()));
    std::ofstream(file) << text;
    std::string command = "sha256sum '" + file.string() + "'";
    FILE *pipe = popen(command.c_str(), "r");
    char sum[65] = {};
    if (!pipe || std::fread(sum, 1, 64, pipe) != 64) sum[0] = 0;
    if (pipe) pclose(pipe);
    fs::remove(file);
    return sum;
}

class SourceSums : public testing::TestWithParam<SumsCase> {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("vex_source_sums_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "download");
        std::ofstream(folder / "record") << "# recorded\nupstream 1.0\n"
                                         << "sha256 " << sha256("upstream\n") << " pkg_1.0.orig.tar.xz\n";
    }
    void TearDown() override { fs::remove_all(folder); }

    // Runs the check; its exit status and what it printed.
    int check(std::string &report) {
        const std::string command = std::string("bash ") + VEX_CHECK_SOURCE_SUMS + " '" + (folder / "record").string() +
                                    "' '" + (folder / "download").string() + "' 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        if (!pipe) return -1;
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) report.append(buffer, n);
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path folder;
};

const std::vector<SumsCase> &sumsCases() {
    static const std::vector<SumsCase> cases = {
        {"Matching", {{"pkg_1.0.orig.tar.xz", "upstream\n"}, {"pkg_1.0-1.debian.tar.xz", "patches\n"}}, true, ""},
        {"OtherRevision", {{"pkg_1.0.orig.tar.xz", "upstream\n"}, {"pkg_1.0-2.debian.tar.xz", "new patches\n"}},
         true, ""},
        {"UpstreamChanged",
         {{"pkg_1.0.orig.tar.xz", "upstream, changed\n"}, {"pkg_1.0-1.debian.tar.xz", "patches\n"}},
         false,
         "pkg_1.0.orig.tar.xz: SHA-256 "},
        {"UnrecordedUpstreamPart",
         {{"pkg_1.0.orig.tar.xz", "upstream\n"}, {"pkg_1.0.orig-docs.tar.xz", "more\n"}, {"pkg_1.0-1.debian.tar.xz", "patches\n"}},
         false,
         "pkg_1.0.orig-docs.tar.xz: no SHA-256 recorded"},
        {"ArchiveMissing", {{"pkg_1.0-1.debian.tar.xz", "patches\n"}}, false,
         "pkg_1.0.orig.tar.xz (recorded in "},
        // A folder where the archive should be: sha256sum cannot read it,
        // for root as for anyone.
        {"Unreadable", {{"pkg_1.0.orig.tar.xz/", ""}, {"pkg_1.0-1.debian.tar.xz", "patches\n"}}, false,
         "pkg_1.0.orig.tar.xz cannot be read: "},
    };
    return cases;
}

TEST_P(SourceSums, AcceptOnlyTheRecordedArchives) {
    for (const auto &[name, content] : GetParam().files) {
        const std::string file = name;
        if (file.back() == '/') fs::create_directories(folder / "download" / file);
        else std::ofstream(folder / "download" / file) << content;
    }
    std::ofstream(folder / "download" / "pkg_1.0-1.dsc") << "not an archive: not checked\n";
    std::string report;
    const int status = check(report);
    if (GetParam().accepted) {
        EXPECT_EQ(status, 0) << report;
        EXPECT_EQ(report, "");
    } else {
        EXPECT_EQ(status, 1) << report;
        EXPECT_NE(report.find(GetParam().expected), std::string::npos) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceSums, testing::ValuesIn(sumsCases()),
                         [](const testing::TestParamInfo<SumsCase> &info) { return info.param.label; });

// The repository's record: the upstream version and a well-formed sum for
// its upstream archive, nothing of a Debian revision.
TEST(SourceRecord, NamesTheUpstreamVersionAndTheSumOfItsArchive) {
    std::ifstream in(VEX_SOURCE_RECORD);
    ASSERT_TRUE(in) << VEX_SOURCE_RECORD;
    std::string line, upstream;
    std::vector<std::string> archives;
    const std::regex sumLine("sha256 [0-9a-f]{64} (\\S+)");
    while (std::getline(in, line)) {
        std::smatch match;
        if (line.rfind("upstream ", 0) == 0) upstream = line.substr(9);
        else if (std::regex_match(line, match, sumLine)) archives.push_back(match[1]);
        else EXPECT_TRUE(line.empty() || line[0] == '#') << "unreadable line: " << line;
    }
    ASSERT_FALSE(upstream.empty());
    EXPECT_EQ(archives, (std::vector<std::string>{"sundials_" + upstream + ".orig.tar.xz"}));
}

}  // namespace
