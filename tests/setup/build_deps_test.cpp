// The dependency build (scripts/build-deps.sh) on a machine of the test's
// making: its apt source entries (through APT_CONFIG) name local file:
// archives only, one of them without source indices as third-party archives
// are; the archive serves Debian revisions of a small stand-in for SUNDIALS'
// source (a CMake project with the four library targets, the public header
// folders, and the files the allocation fixes touch, as much of them as the
// fixes need), and the installed libsundials-dev's version is a fake
// dpkg-query's answer. The script itself, the fixes and the checks are the
// checkout's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string upstreamVersion = "6.4.1+dfsg1";
const std::string origName = "sundials_" + upstreamVersion + ".orig.tar.xz";

struct Result {
    int status = -1;
    std::string output;
};

Result shell(const std::string &command) {
    Result r;
    FILE *pipe = popen(("(" + command + ") 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quote(const fs::path &p) { return "'" + p.string() + "'"; }

std::string read(const fs::path &file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// "<sum> <size>" of a file, by the named tool (sha256sum, md5sum).
std::string sumAndSize(const char *tool, const fs::path &file) {
    const Result r = shell(std::string(tool) + " " + quote(file));
    return r.output.substr(0, r.output.find(' ')) + " " + std::to_string(fs::file_size(file));
}

// The files of a unified diff as far as its hunks show them before the
// change: what the fixes need to apply (patch takes them at an offset).
std::map<std::string, std::string> preImages(const fs::path &patch) {
    std::map<std::string, std::string> files;
    std::ifstream in(patch);
    std::string line, current;
    int oldLeft = 0, newLeft = 0;
    while (std::getline(in, line)) {
        if (oldLeft > 0 || newLeft > 0) {
            const char kind = line.empty() ? ' ' : line[0];
            const std::string text = line.empty() ? "" : line.substr(1);
            if (kind != '+') files[current] += text + "\n", --oldLeft;
            if (kind != '-') --newLeft;
        } else if (line.rfind("--- a/", 0) == 0) {
            current = line.substr(6, line.find_first_of("\t ", 6) - 6);
        } else if (line.rfind("@@ -", 0) == 0) {
            int oldStart = 0, newStart = 0;
            oldLeft = newLeft = 1;
            std::sscanf(line.c_str(), "@@ -%d,%d +%d,%d", &oldStart, &oldLeft, &newStart, &newLeft);
        }
    }
    return files;
}

class DepsBuild : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vex_build_deps_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        // The checkout: the scripts and the fixes as they are, the test's record.
        fs::create_directories(dir / "checkout/scripts");
        fs::create_directories(dir / "checkout/cmake");
        for (const char *script : {"build-deps.sh", "check-source-sums.sh"})
            fs::copy_file(fs::path(VEX_SCRIPTS_DIR) / script, dir / "checkout/scripts" / script);
        fs::copy_file(VEX_SOURCE_FIXES, dir / "checkout/cmake/sundials-alloc-failures.patch");
        makeUpstream();
        recordUpstream(upstreamVersion, sumAndSize("sha256sum", dir / "repo" / origName).substr(0, 64));
        setInstalled(upstreamVersion + "-3");
        // The machine's apt sources: a third-party archive with binary
        // packages only, listed before the archive that has the source.
        write(dir / "thirdparty/Packages", "Package: editor\nVersion: 1.0\nArchitecture: all\n\n");
        write(dir / "etc/apt.conf", "Dir::Etc::SourceList \"" + (dir / "etc/sources.list").string() +
                                        "\";\nDir::Etc::SourceParts \"" + (dir / "etc/sources.list.d").string() +
                                        "\";\n");
        write(dir / "etc/sources.list", "deb [trusted=yes] file:" + (dir / "thirdparty").string() + " ./\n");
        write(dir / "etc/sources.list.d/local.sources",
              "Types: deb\nURIs: file:" + (dir / "repo").string() + "\nSuites: ./\nTrusted: yes\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    // A stand-in upstream archive whose CMake project builds the four
    // static libraries the units take and configures sundials_config.h.
    void makeUpstream() {
        const fs::path tree = dir / "upstream" / ("sundials-" + upstreamVersion);
        // No compiler: the archives' content is not the script's business,
        // and a compiler check would take most of the test's time.
        write(tree / "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.20)\nproject(standin NONE)\n"
              "foreach(p cvode nvecserial sunmatrixdense sunlinsoldense)\n"
              "  add_custom_target(sundials_${p}_static COMMAND ${CMAKE_COMMAND} -E touch libsundials_${p}.a)\n"
              "endforeach()\n"
              "file(WRITE ${PROJECT_BINARY_DIR}/include/sundials/sundials_config.h "
              "\"#define SUNDIALS_VERSION \\\"6.4.1\\\"\\n\")\n");
        for (const char *d : {"sundials", "nvector", "sunmatrix", "sunlinsol", "sunnonlinsol"})
            write(tree / "include" / d / (std::string(d) + "_standin.h"), "/* stand-in */\n");
        write(tree / "include/cvode/cvode.h", "/* stand-in */\n");
        for (const auto &[file, text] : preImages(VEX_SOURCE_FIXES)) write(tree / file, text);
        fs::create_directories(dir / "repo");
        ASSERT_EQ(shell("tar -C " + quote(dir / "upstream") + " -cJf " + quote(dir / "repo" / origName) +
                        " sundials-" + upstreamVersion)
                      .status,
                  0);
    }

    void recordUpstream(const std::string &upstream, const std::string &sum) {
        write(dir / "checkout/cmake/sundials-source.txt",
              "# the test's record\nupstream " + upstream + "\nsha256 " + sum + " " + origName + "\n");
    }

    // A fake dpkg-query on PATH answers the installed libsundials-dev's version.
    void setInstalled(const std::string &version) {
        write(dir / "bin/dpkg-query", "#!/bin/sh\nprintf '%s' '" + version + "'\n");
        fs::permissions(dir / "bin/dpkg-query", fs::perms::owner_all, fs::perm_options::add);
    }

    // Debian's part of a revision: a patch that marks cvode.h with the
    // revision, so that the built headers show which revision was unpacked.
    // <dscDebianSum>, when given, is what the .dsc claims as the sum of
    // Debian's archive.
    void offer(const std::string &revision, const std::string &dscDebianSum = "") {
        const std::string version = upstreamVersion + "-" + revision;
        const fs::path debian = dir / ("debian-" + revision) / "debian";
        write(debian / "source/format", "3.0 (quilt)\n");
        write(debian / "patches/series", "revision.patch\n");
        write(debian / "patches/revision.patch",
              "--- a/include/cvode/cvode.h\n+++ b/include/cvode/cvode.h\n@@ -1 +1,2 @@\n"
              " /* stand-in */\n+/* Debian revision " +
                  version + " */\n");
        const std::string debianName = "sundials_" + version + ".debian.tar.xz";
        ASSERT_EQ(shell("tar -C " + quote(debian.parent_path()) + " -cJf " + quote(dir / "repo" / debianName) +
                        " debian")
                      .status,
                  0);
        std::string debianSha = sumAndSize("sha256sum", dir / "repo" / debianName);
        if (!dscDebianSum.empty()) debianSha = dscDebianSum + debianSha.substr(64);
        const std::string dscName = "sundials_" + version + ".dsc";
        write(dir / "repo" / dscName,
              "Format: 3.0 (quilt)\nSource: sundials\nBinary: libsundials-dev\nArchitecture: any\nVersion: " +
                  version + "\nMaintainer: Test <test@localhost>\nChecksums-Sha256:\n " +
                  sumAndSize("sha256sum", dir / "repo" / origName) + " " + origName + "\n " + debianSha + " " +
                  debianName + "\nFiles:\n " + sumAndSize("md5sum", dir / "repo" / origName) + " " + origName +
                  "\n " + sumAndSize("md5sum", dir / "repo" / debianName) + " " + debianName + "\n");
        std::string sha = "Checksums-Sha256:\n", md5 = "Files:\n";
        for (const std::string &name : {dscName, origName, debianName}) {
            sha += " " + sumAndSize("sha256sum", dir / "repo" / name) + " " + name + "\n";
            md5 += " " + sumAndSize("md5sum", dir / "repo" / name) + " " + name + "\n";
        }
        std::ofstream(dir / "repo/Sources", std::ios::app)
            << "Package: sundials\nBinary: libsundials-dev\nVersion: " << version
            << "\nMaintainer: Test <test@localhost>\nArchitecture: any\nFormat: 3.0 (quilt)\nDirectory: .\n"
            << md5 << sha << "\n";
    }

    // <as>, when given, is a command that runs the script as another user.
    Result build(const std::string &compiler = "cc", const std::string &as = "", const fs::path &prefix = {}) {
        return shell("cd " + quote(dir) + " && PATH=" + quote(dir / "bin") + ":\"$PATH\" APT_CONFIG=" +
                     quote(dir / "etc/apt.conf") + " CC=" + compiler + " VEX_DEPS_JOBS=2 " + as + " bash " +
                     quote(dir / "checkout/scripts/build-deps.sh") + " " + quote(prefix.empty() ? deps() : prefix));
    }

    fs::path deps() const { return dir / "deps"; }
    bool built() const {
        for (const char *part : {"cvode", "nvecserial", "sunmatrixdense", "sunlinsoldense"})
            if (!fs::exists(deps() / "lib" / ("libsundials_" + std::string(part) + ".a"))) return false;
        return fs::exists(deps() / "include/sundials/sundials_config.h");
    }
    // The revision whose patches the built headers carry.
    bool headersOf(const std::string &version) const {
        return read(deps() / "include/cvode/cvode.h").find("Debian revision " + version + " */") != std::string::npos;
    }

    fs::path dir;
};

// A stable update replaced the installed revision in the archive: the new
// revision of the same upstream archive is built, and says so; the entry
// without source indices is passed over with a note; the machine's source
// lists are only read.
TEST_F(DepsBuild, BuildsANewerRevisionPastAnArchiveWithoutSources) {
    offer("3+deb12u1");
    const std::string sourcesBefore = read(dir / "etc/sources.list") + read(dir / "etc/sources.list.d/local.sources");
    const Result r = build();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("passed over " + (dir / "etc/sources.list").string() + ": deb [trusted=yes] file:" +
                            (dir / "thirdparty").string() + " ./: no source indices"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("no longer has SUNDIALS " + upstreamVersion + "-3 (installed)"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("built CVODE of SUNDIALS " + upstreamVersion + "-3+deb12u1 into"), std::string::npos)
        << r.output;
    EXPECT_TRUE(built());
    EXPECT_TRUE(headersOf(upstreamVersion + "-3+deb12u1"));
    EXPECT_NE(read(deps() / "current/stamp").find("version " + upstreamVersion + "-3+deb12u1\n"), std::string::npos);
    EXPECT_EQ(read(dir / "etc/sources.list") + read(dir / "etc/sources.list.d/local.sources"), sourcesBefore);
    EXPECT_FALSE(fs::exists(deps() / "work"));
}

struct RevisionCase {
    const char *label;
    std::vector<const char *> offered;  // revisions in the archive
    const char *installed;
    const char *built;
};

void PrintTo(const RevisionCase &c, std::ostream *os) { *os << c.label; }

class Revision : public DepsBuild, public testing::WithParamInterface<RevisionCase> {};

// The installed revision when the archive has it (its headers are the ones
// vexsim and the tests compile against), else the newest of the recorded
// upstream version.
TEST_P(Revision, IsTheInstalledOneOrElseTheNewest) {
    for (const char *revision : GetParam().offered) offer(revision);
    setInstalled(upstreamVersion + "-" + GetParam().installed);
    const Result r = build();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(headersOf(upstreamVersion + "-" + GetParam().built)) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, Revision,
                         testing::Values(RevisionCase{"Installed", {"3", "3+deb12u1"}, "3", "3"},
                                         RevisionCase{"InstalledIsTheNewer", {"2", "3+deb12u1"}, "3+deb12u1",
                                                      "3+deb12u1"},
                                         RevisionCase{"NewestWhenGone", {"3+deb12u2", "2", "3+deb12u1"}, "4",
                                                      "3+deb12u2"}),
                         [](const testing::TestParamInfo<RevisionCase> &info) { return info.param.label; });

// What is refused: nothing is built and the message says why.
TEST_F(DepsBuild, RefusesAChangedUpstreamArchive) {
    offer("3");
    recordUpstream(upstreamVersion, std::string(64, 'a'));
    const Result r = build();
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(origName + ": SHA-256 "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(", but " + std::string(64, 'a') + " is recorded"), std::string::npos) << r.output;
    EXPECT_FALSE(built());
}

TEST_F(DepsBuild, RefusesANewUpstreamVersionSayingHowToRecordIt) {
    offer("3");
    setInstalled("6.5.0+dfsg1-1");
    const Result r = build();
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("the installed SUNDIALS 6.5.0+dfsg1-1 is upstream version 6.5.0+dfsg1, but"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\"upstream 6.5.0+dfsg1\" and \"sha256 <its SHA-256> sundials_6.5.0+dfsg1.orig.tar."),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(built());
}

// The .dsc is checked with its own sums, although apt found the archives
// right by the index's.
TEST_F(DepsBuild, RefusesASourcePackageWhoseDscSumsDiffer) {
    offer("3", std::string(64, 'b'));
    const Result r = build();
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("unpacking the source of sundials=" + upstreamVersion + "-3 (dpkg-source -x) failed"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(built());
}

// The compiler's identity goes into the stamp: when it cannot be had, the
// build stops saying so instead of stamping an empty name.
TEST_F(DepsBuild, StopsWhenTheCompilerCannotTellItsVersion) {
    offer("3");
    write(dir / "bin/broken-cc", "#!/bin/sh\necho 'broken-cc: cannot start' >&2\nexit 1\n");
    fs::permissions(dir / "bin/broken-cc", fs::perms::owner_all, fs::perm_options::add);
    const Result r = build("broken-cc");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("broken-cc --version failed: broken-cc: cannot start"), std::string::npos) << r.output;
    EXPECT_FALSE(built());
}

// A `deb-src` line beside its `deb` twin is one entry, fetched once.
TEST_F(DepsBuild, FailsWhenNoEntryServesTheSource) {
    offer("3");
    fs::remove(dir / "etc/sources.list.d/local.sources");
    write(dir / "etc/sources.list", read(dir / "etc/sources.list") + "deb-src [trusted=yes] file:" +
                                        (dir / "thirdparty").string() + " ./\n");
    const Result r = build();
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("passed over " + (dir / "etc/sources.list").string()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("no source entry serves the source of SUNDIALS " + upstreamVersion), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("looked in 0 of 1 entries"), std::string::npos) << r.output;
    EXPECT_FALSE(built());
}

struct SourceEntryCase {
    const char *label;
    const char *list;     // etc/sources.list, "@" for the test's folder
    const char *sources;  // etc/sources.list.d/debian.sources, likewise
};

void PrintTo(const SourceEntryCase &c, std::ostream *os) { *os << c.label; }

class SourceEntry : public DepsBuild, public testing::WithParamInterface<SourceEntryCase> {
protected:
    std::string filled(std::string text) const {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.string());
        return text;
    }
};

// A machine whose binary mirror carries no sources and that names its own
// source archive: the source comes from there, the mirror is passed over.
TEST_P(SourceEntry, OfTheMachinesOwnSourceArchiveServes) {
    offer("3");
    fs::remove(dir / "etc/sources.list.d/local.sources");
    write(dir / "etc/sources.list", filled(GetParam().list));
    write(dir / "etc/sources.list.d/debian.sources", filled(GetParam().sources));
    const Result r = build();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("file:" + (dir / "thirdparty").string() + " ./: no source indices"), std::string::npos)
        << r.output;
    EXPECT_TRUE(built());
    EXPECT_TRUE(headersOf(upstreamVersion + "-3")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceEntry,
    testing::Values(
        SourceEntryCase{"ListLine", "deb [trusted=yes] file:@/thirdparty ./\ndeb-src [trusted=yes] file:@/repo ./\n",
                        ""},
        SourceEntryCase{"Deb822Paragraph", "",
                        "Types: deb\nURIs: file:@/thirdparty\nSuites: ./\nTrusted: yes\n\n"
                        "Types: deb-src\nURIs: file:@/repo\nSuites: ./\nTrusted: yes\n"},
        SourceEntryCase{"Deb822BothTypes", "deb [trusted=yes] file:@/thirdparty ./\n",
                        "Types: deb deb-src\nURIs: file:@/repo\nSuites: ./\nTrusted: yes\n"}),
    [](const testing::TestParamInfo<SourceEntryCase> &info) { return info.param.label; });

// An unchanged configure reuses the build without a word; a changed one
// builds a new folder beside and switches the link `current` to it, keeping
// the one before for a link in progress.
TEST_F(DepsBuild, ReusesAnUnchangedBuildAndSwitchesToAChangedOne) {
    offer("3");
    ASSERT_EQ(build("cc").status, 0);
    const fs::path first = fs::read_symlink(deps() / "current");
    const Result again = build("cc");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, "");
    EXPECT_EQ(fs::read_symlink(deps() / "current"), first);

    const Result other = build("gcc");
    ASSERT_EQ(other.status, 0) << other.output;
    const fs::path second = fs::read_symlink(deps() / "current");
    EXPECT_NE(second, first);
    EXPECT_NE(read(deps() / "current/stamp").find("gcc"), std::string::npos);
    EXPECT_TRUE(built());
    EXPECT_TRUE(fs::exists(deps() / first / "lib/libsundials_cvode.a"));

    ASSERT_EQ(build("cc").status, 0);
    EXPECT_TRUE(built());
    EXPECT_FALSE(fs::exists(deps() / first));
    EXPECT_TRUE(fs::exists(deps() / second));
}

// The folder of a build by another user, who cannot be written to: root's
// after a first `sudo bash scripts/run.sh`, seen by an ordinary user. Run as
// root (as the tests are in CI) the script runs as nobody; run as an
// ordinary user, the user's own folders are made read-only, which root's
// permission checks would pass over.
class OtherUsersFolder : public DepsBuild {
protected:
    void SetUp() override {
        DepsBuild::SetUp();
        if (HasFatalFailure()) return;
        if (geteuid() == 0) {
            const Result probe = shell(asOther + " true");
            if (probe.status != 0) {
                GTEST_SKIP() << "running as root, and root cannot run a program as nobody here (" << asOther
                             << "): " << probe.output;
            }
        } else {
            asOther = "";
        }
    }
    void TearDown() override {
        shell("chmod -R u+w " + quote(dir));
        DepsBuild::TearDown();
    }

    // Leaves <folder> to the other user, readable and not writable.
    void handOver(const fs::path &folder) {
        ASSERT_EQ(shell("chmod -R a+rX " + quote(dir)).status, 0);
        if (geteuid() != 0) {
            ASSERT_EQ(shell("chmod -R a-w " + quote(folder)).status, 0);
        }
    }

    std::string asOther = "setpriv --reuid=65534 --regid=65534 --clear-groups";
};

// An up-to-date build is used as it is: no lock, nothing written.
TEST_F(OtherUsersFolder, AnUpToDateBuildServesWithoutWriting) {
    offer("3");
    ASSERT_EQ(build().status, 0);
    const fs::path inUse = fs::read_symlink(deps() / "current");
    handOver(deps());
    const Result r = build("cc", asOther);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(fs::read_symlink(deps() / "current"), inUse);
}

// A build to make needs the folder: the message names it and what to do,
// and the build in use stays.
TEST_F(OtherUsersFolder, AnOutOfDateBuildNamesTheFolderItCannotWrite) {
    offer("3");
    ASSERT_EQ(build().status, 0);
    const fs::path inUse = fs::read_symlink(deps() / "current");
    handOver(deps());
    const Result r = build("gcc", asOther);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(" cannot write to " + deps().string() + " (it belongs to "), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("the CVODE build in " + deps().string() + " is missing or out of date"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Permission denied"), std::string::npos) << r.output;
    EXPECT_EQ(fs::read_symlink(deps() / "current"), inUse);
    EXPECT_EQ(read(deps() / "current/stamp").find("gcc"), std::string::npos);
}

TEST_F(OtherUsersFolder, AFolderItCannotMakeIsNamed) {
    fs::create_directories(dir / "locked");
    handOver(dir / "locked");
    const Result r = build("cc", asOther, dir / "locked/deps");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("build-deps.sh: cannot make the folder " + (dir / "locked/deps").string() +
                            " to build CVODE into: Permission denied"),
              std::string::npos)
        << r.output;
}

// The build and results folders of another user's run: the scripts name
// them before they start (else CMake's cache, or vexsim after a whole build,
// would fail).
struct ScriptFolderCase {
    const char *label;
    const char *script;  // in the checkout's scripts/
    const char *args;    // "@" for the test's folder
    const char *folder;  // the other user's, under the test's folder
};

void PrintTo(const ScriptFolderCase &c, std::ostream *os) { *os << c.label; }

class OtherUsersScriptFolder : public OtherUsersFolder, public testing::WithParamInterface<ScriptFolderCase> {};

TEST_P(OtherUsersScriptFolder, IsNamedBeforeAnythingStarts) {
    const ScriptFolderCase &c = GetParam();
    fs::copy_file(fs::path(VEX_SCRIPTS_DIR) / c.script, dir / "checkout/scripts" / c.script);
    fs::copy_file(fs::path(VEX_SCRIPTS_DIR) / "writable-folder.sh", dir / "checkout/scripts/writable-folder.sh");
    fs::create_directories(dir / c.folder);
    handOver(dir / c.folder);
    std::string args = c.args;
    for (std::size_t at; (at = args.find('@')) != std::string::npos;) args.replace(at, 1, dir.string());
    const Result r = shell("cd " + quote(dir) + " && " + asOther + " bash " +
                           quote(dir / "checkout/scripts" / c.script) + " " + args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(std::string(c.script) + ": "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" cannot write to " + (dir / c.folder).string() + " (it belongs to "), std::string::npos)
        << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherUsersScriptFolder,
    testing::Values(ScriptFolderCase{"BuildFolder", "build.sh", "@/checkout/build", "checkout/build"},
                    ScriptFolderCase{"ResultsFolder", "run.sh", "", "checkout/out"},
                    ScriptFolderCase{"ThreadSanitizerFolder", "test.sh", "", "checkout/build-tsan"}),
    [](const testing::TestParamInfo<ScriptFolderCase> &info) { return info.param.label; });

}  // namespace
