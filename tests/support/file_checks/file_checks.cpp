// Test helpers for working-directory files (see file_checks.h).
#include "file_checks.h"

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

bool FileExists(const std::string& path) {
    struct stat info {};
    // stat follows links and accepts any kind of entry: a folder counts as existing, a link to
    // nothing does not.
    return stat(path.c_str(), &info) == 0;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    // A file that cannot be opened gives an empty string, the same as an empty file; callers that
    // care must check FileExists first.
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream content(ReadWholeFile(path));
    // Empty lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(content, line);) lines.push_back(line);
    return lines;
}

// Status codes 90..93 tell a parent process why it failed.
int MakeDirectoryReadOnlyForThisProcess(const std::string& dir) {
    if (geteuid() != 0) return chmod(dir.c_str(), 0555) == 0 ? 0 : 90;
    if (unshare(CLONE_NEWNS) != 0) return 91;
    // Makes the mounts private first, so the bind mount below does not spread to the parent's
    // namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 92;
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return 93;
    // A plain bind mount ignores the read-only flag, so it takes a second call that remounts it.
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return 93;
    return 0;
}

int RunInReadOnlyDirectory(const std::string& dir, const std::function<int()>& body, std::string* error) {
    const pid_t child = fork();
    if (child < 0) {
        if (error) *error = std::string("fork: ") + strerror(errno);
        return -1;
    }
    if (child == 0) {
        int status = MakeDirectoryReadOnlyForThisProcess(dir);
        // Entering the folder has to follow the mount, or the working directory would still be the
        // writable one beneath it.
        if (status == 0 && chdir(dir.c_str()) != 0) status = 94;
        if (status == 0 && access(".", W_OK) == 0 && geteuid() != 0) status = 95;
        // The body's result passes through an exit status, so it should lie within 0 to 255 and
        // outside 90 to 95, which the parent takes for a failed setup.
        _exit(status == 0 ? body() : status);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) {
        if (error) *error = "child ended by a signal";
        return -1;
    }
    const int code = WEXITSTATUS(status);
    if (code >= 90 && code <= 95) {
        if (error) *error = "could not make the folder read-only (step " + std::to_string(code) + ")";
        return -1;
    }
    return code;
}

std::vector<std::string> FilesHolding(const std::vector<std::string>& folders, const std::string& text) {
    std::vector<std::string> holding;
    for (const std::string& folder : folders) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) continue;
        while (dirent* entry = readdir(dir)) {
            const std::string path = folder + "/" + entry->d_name;
            struct stat info;
            // The type is checked before reading, so folders, including "." and "..", are skipped
            // and a pipe cannot block the search. Subfolders are not entered.
            if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ReadWholeFile(path).find(text) != std::string::npos) {
                holding.push_back(path);
            }
        }
        closedir(dir);
    }
    return holding;
}
