// File and directory functions of the Modelica utilities on POSIX.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/modelica_external.h"
#include "support/modelica_utilities.h"

namespace {

// Path buffers of the platform functions.
const size_t kPathBufferSize = 1024;

// Every exported function below passes its names through this, so a null name is handled as the
// empty name instead of being dereferenced.
const char *nonNull(const char *text) { return text ? text : ""; }

// A copy of text in the character buffer with every '\\' turned into '/'.
const char *slashedCopy(const char *text) {
    // The index runs up to length inclusive, so the terminating '\0' is copied too; the copy lives
    // in the Modelica character buffer, and "" is returned when the allocator gives null.
    const size_t length = std::strlen(text);
    char *copy = ModelicaAllocateString(length);
    if (!copy) return "";
    for (size_t i = 0; i <= length; ++i) copy[i] = text[i] == '\\' ? '/' : text[i];
    return copy;
}

// Maps a stat result onto the three FILE_TYPE_ kinds; anything that is neither a regular file nor
// a directory, such as a device, pipe or socket, counts as special.
int fileType(const struct stat &status) {
    if (S_ISREG(status.st_mode)) return FILE_TYPE_REGULAR;
    if (S_ISDIR(status.st_mode)) return FILE_TYPE_DIRECTORY;
    return FILE_TYPE_SPECIAL;
}

// Directory listings report "." and ".." for every directory; both the listing and the counting
// skip them, so their two numbers agree.
bool isDotEntry(const char *name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Lexically resolved absolute form of a name ("." and ".." removed).
bool absolutePath(const char *name, std::string &out) {
    std::string path;
    // A relative name is put behind the current directory; when getcwd fails, errno is left for
    // the caller's message.
    if (name[0] != '/') {
        char cwd[kPathBufferSize];
        if (!getcwd(cwd, sizeof cwd)) return false;
        path = cwd;
        path += '/';
    }
    path += name;
    std::vector<std::string> parts;
    size_t pos = 0;
    // Splits on '/'; the bound is <= so the text after the last separator is taken too, and pos
    // then becomes size + 1 and ends the loop. Example: cwd "/home/u" and name "../a/./b" give
    // parts home and u, ".." drops u, "." and empty parts are skipped, and the result is
    // "/home/a/b".
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        if (part == "..") {
            // ".." at the root has nothing to drop, so "/.." stays "/".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    out.clear();
    for (const std::string &part : parts) out += "/" + part;
    // No parts left, as for "/" or "/a/..", means the root.
    if (out.empty()) out = "/";
    return true;
}

}  // namespace

extern "C" {

void ModelicaInternal_mkdir(const char *directoryName) {
    directoryName = nonNull(directoryName);
    // The mode 0777 is further narrowed by the process umask.
    if (mkdir(directoryName, 0777) != 0)
        ModelicaFormatError("Not possible to create new directory\n\"%s\":\n%s", directoryName,
                            std::strerror(errno));
}

void ModelicaInternal_rmdir(const char *directoryName) {
    directoryName = nonNull(directoryName);
    if (rmdir(directoryName) != 0)
        ModelicaFormatError("Not possible to remove directory\n\"%s\":\n%s", directoryName, std::strerror(errno));
}

int ModelicaInternal_stat(const char *name) {
    name = nonNull(name);
    struct stat status;
    if (stat(name, &status) == 0) return fileType(status);
    // A second try with a changed name: a drive name gets a separator, a
    // directory given with a trailing separator loses it.
    std::string second(name);
    // The second try is made only for a name with no separator that ends in ':' ("C:" becomes
    // "C:\\"), or for a name with a separator that ends in one ("dir/" becomes "dir"); size >= 2
    // keeps a lone "/" from turning empty.
    const bool hasSeparator = second.find_first_of("/\\") != std::string::npos;
    if (!hasSeparator && !second.empty() && second.back() == ':') {
        second += '\\';
    } else if (hasSeparator && second.size() >= 2 && (second.back() == '/' || second.back() == '\\')) {
        second.pop_back();
    } else {
        return FILE_TYPE_NONE;
    }
    if (stat(second.c_str(), &status) == 0) return fileType(status);
    return FILE_TYPE_NONE;
}

void ModelicaInternal_rename(const char *oldName, const char *newName) {
    oldName = nonNull(oldName);
    newName = nonNull(newName);
    if (std::rename(oldName, newName) != 0)
        ModelicaFormatError("renaming \"%s\" to \"%s\" failed:\n%s", oldName, newName, std::strerror(errno));
}

void ModelicaInternal_removeFile(const char *file) {
    file = nonNull(file);
    if (unlink(file) != 0)
        ModelicaFormatError("Not possible to remove file \"%s\":\n%s", file, std::strerror(errno));
}

void ModelicaInternal_copyFile(const char *oldFile, const char *newFile) {
    oldFile = nonNull(oldFile);
    newFile = nonNull(newFile);
    // Only a regular source file is copied; each other kind gets its own message.
    switch (ModelicaInternal_stat(oldFile)) {
    case FILE_TYPE_NONE:
        ModelicaFormatError("\"%s\" cannot be copied\nbecause it does not exist", oldFile);
        return;
    case FILE_TYPE_DIRECTORY:
        ModelicaFormatError("\"%s\" cannot be copied\nbecause it is a directory", oldFile);
        return;
    case FILE_TYPE_SPECIAL:
        ModelicaFormatError("\"%s\" cannot be copied\nbecause it is not a regular file", oldFile);
        return;
    default: break;
    }
    // A target of any kind that already exists is refused, so a copy never overwrites.
    if (ModelicaInternal_stat(newFile) != FILE_TYPE_NONE) {
        ModelicaFormatError("\"%s\" cannot be copied\nbecause the target \"%s\" exists", oldFile, newFile);
        return;
    }
    FILE *from = std::fopen(oldFile, "rb");
    if (!from) {
        ModelicaFormatError("\"%s\" cannot be copied:\n%s", oldFile, std::strerror(errno));
        return;
    }
    // "x": the target must not have appeared since the check above.
    FILE *to = std::fopen(newFile, "wbx");
    if (!to) {
        const int error = errno;
        std::fclose(from);
        ModelicaFormatError("\"%s\" cannot be copied to \"%s\":\n%s", oldFile, newFile, std::strerror(error));
        return;
    }
    // Copies in 8192-byte chunks; a short fwrite ends the loop at once.
    char buffer[8192];
    size_t n;
    bool failed = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        if (std::fwrite(buffer, 1, n, to) != n) {
            failed = true;
            break;
        }
    // fread returns 0 both at the end of the file and on a read error; ferror tells the two apart.
    failed = failed || std::ferror(from);
    std::fclose(from);
    // Closing the target flushes its buffered data, so a failure here is also a failed write.
    if (std::fclose(to) != 0) failed = true;
    if (failed)
        ModelicaFormatError("\"%s\" cannot be copied to \"%s\":\n%s", oldFile, newFile, std::strerror(EIO));
}

void ModelicaInternal_readDirectory(const char *directory, int nFiles, const char **files) {
    directory = nonNull(directory);
    DIR *stream = opendir(directory);
    if (!stream) {
        ModelicaFormatError("1: Not possible to get file names of \"%s\":\n%s", directory, std::strerror(errno));
        return;
    }
    // files must have room for nFiles entries; each slot gets its own allocated copy of an entry
    // name.
    int stored = 0;
    for (;;) {
        // errno is cleared before each readdir: a null result with errno still 0 means the listing
        // ended, and a set errno means it failed, which is checked after the loop.
        errno = 0;
        struct dirent *entry = readdir(stream);
        if (!entry) break;
        if (isDotEntry(entry->d_name)) continue;
        // A directory with more entries than nFiles is an error, raised after the stream is
        // closed.
        if (stored >= nFiles) {
            closedir(stream);
            ModelicaFormatError("Not possible to get file names of \"%s\":\nMore files in this directory as "
                                "reported by nFiles (= %i)",
                                directory, nFiles);
            return;
        }
        const size_t length = std::strlen(entry->d_name);
        // Cleared so that a null from the allocator with errno still 0 is reported as a lack of
        // storage instead of a system error.
        errno = 0;
        char *name = ModelicaAllocateStringWithErrorReturn(length);
        if (!name) {
            const int error = errno;
            closedir(stream);
            if (error != 0)
                ModelicaFormatError("Not possible to get file names of \"%s\":\n%s", directory, std::strerror(error));
            else
                ModelicaFormatError("Not possible to get file names of \"%s\":\nNot enough storage", directory);
            return;
        }
        std::memcpy(name, entry->d_name, length + 1);
        files[stored++] = name;
    }
    if (errno != 0) {
        const int error = errno;
        closedir(stream);
        ModelicaFormatError("Not possible to get file names of \"%s\":\n%s", directory, std::strerror(error));
        return;
    }
    if (closedir(stream) != 0) {
        ModelicaFormatError("Not possible to get file names of \"%s\":\n", directory);
        return;
    }
    // Fewer entries than nFiles is an error as well, so a call that succeeds fills exactly nFiles
    // slots.
    if (stored < nFiles)
        ModelicaFormatError("Not possible to get file names of \"%s\":\nLess files (= %d) found as defined by "
                            "argument nNames (= %d)",
                            directory, stored, nFiles);
}

int ModelicaInternal_getNumberOfFiles(const char *directory) {
    directory = nonNull(directory);
    DIR *stream = opendir(directory);
    if (!stream) {
        ModelicaFormatError("Not possible to get number of files in \"%s\":\n%s", directory, std::strerror(errno));
        return 0;
    }
    int count = 0;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(stream);
        if (!entry) break;
        // Counts by the same rule as the listing, so the two agree for a directory that does not
        // change in between.
        if (!isDotEntry(entry->d_name)) ++count;
    }
    const int error = errno;
    closedir(stream);
    if (error != 0) {
        ModelicaFormatError("Not possible to get number of files in \"%s\":\n%s", directory, std::strerror(error));
        return 0;
    }
    return count;
}

const char *ModelicaInternal_fullPathName(const char *name) {
    name = nonNull(name);
    std::string path;
    if (!absolutePath(name, path)) {
        ModelicaFormatError("Not possible to construct full path name of \"%s\"\n%s", name, std::strerror(errno));
        return "";
    }
    const size_t length = std::strlen(name);
    // absolutePath drops a trailing separator, so it is put back here: "sub/" gives "<cwd>/sub/";
    // the back() test avoids "//" when the result is "/".
    if (length > 0 && name[length - 1] == '/' && path.back() != '/') path += '/';
    // A path that would not fit a platform path buffer is refused with ENAMETOOLONG.
    if (path.size() >= kPathBufferSize) {
        ModelicaFormatError("Not possible to construct full path name of \"%s\"\n%s", name,
                            std::strerror(ENAMETOOLONG));
        return "";
    }
    return slashedCopy(path.c_str());
}

const char *ModelicaInternal_temporaryFileName(void) {
    // The file is created here (with a unique name no other process can take
    // between naming and opening) and left empty for the caller.
    const char *directory = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to the system's P_tmpdir.
    if (!directory || !directory[0]) directory = P_tmpdir;
    std::string pattern = std::string(directory) + "/modelica_XXXXXX";
    // mkstemp rewrites the XXXXXX in place, so the name needs a writable, terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        ModelicaFormatError("Not possible to get temporary filename\n%s", std::strerror(errno));
        return "";
    }
    // Only the name is handed back; the descriptor is closed and the empty file stays.
    close(fd);
    return slashedCopy(name.data());
}

void ModelicaInternal_chdir(const char *directoryName) {
    directoryName = nonNull(directoryName);
    if (chdir(directoryName) != 0)
        ModelicaFormatError("Not possible to change current working directory to\n\"%s\":\n%s", directoryName,
                            std::strerror(errno));
}

// The argument is ignored; the result is the current directory with each '\\' turned into '/'.
const char *ModelicaInternal_getcwd(int /*dummy*/) {
    char buffer[kPathBufferSize];
    if (!getcwd(buffer, sizeof buffer)) {
        ModelicaFormatError("Not possible to get current working directory:\n%s", std::strerror(errno));
        return "";
    }
    return slashedCopy(buffer);
}

}  // extern "C"
