// Test helpers for working-directory files (see scratch_dir.h).
#include "scratch_dir.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Gives tests a folder of their own, reads files back and runs code where writing is refused. If
// mkdtemp fails, m_path stays empty and the destructor removes nothing. RunInReadOnlyDirectory
// forks, and the child locks the folder, enters it and only then calls body; its exit status
// carries either body's result or the setup step that failed.
ScratchDir::ScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/velto-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) m_path = buffer.data();
}

ScratchDir::~ScratchDir() {
    if (m_path.empty()) return;
    // The 0555 mode set by a non-root child stays on the folder after that child ends, and entries
    // cannot be deleted from a folder without write permission.
    chmod(m_path.c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> ScratchDir::List() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(m_path, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream content(ReadWholeFile(path));
    // A final newline adds no extra entry: "a\nb\n" gives two lines.
    for (std::string line; std::getline(content, line);) lines.push_back(line);
    return lines;
}

WorkingDirectoryGuard::WorkingDirectoryGuard(const std::string& path) {
    char buffer[4096];
    if (getcwd(buffer, sizeof(buffer))) m_previous = buffer;
    // An empty m_previous tells the destructor there is nothing to go back to.
    if (chdir(path.c_str()) != 0) m_previous.clear();
}

WorkingDirectoryGuard::~WorkingDirectoryGuard() {
    if (!m_previous.empty() && chdir(m_previous.c_str()) != 0) abort();
}

// Status codes 90..93 tell a parent process why it failed.
int MakeDirectoryReadOnlyForThisProcess(const std::string& dir) {
    if (geteuid() != 0) return chmod(dir.c_str(), 0555) == 0 ? 0 : 90;
    if (unshare(CLONE_NEWNS) != 0) return 91;
    // Without private propagation, the mounts below could spread to the namespace the tests run
    // in.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 92;
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return 93;
    // The read-only flag takes effect on a remount of the existing bind mount, hence two steps.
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
        // Has to follow the mount: a working directory inherited from the parent still refers to
        // the writable folder beneath it.
        if (status == 0 && chdir(dir.c_str()) != 0) status = 94;
        if (status == 0 && access(".", W_OK) == 0 && geteuid() != 0) status = 95;
        // _exit skips static destructors and exit handlers, which belong to the parent's copy of
        // the program.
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
    // Body must not return 90 to 95 itself, since those codes are reported as a failed setup.
    if (code >= 90 && code <= 95) {
        if (error) *error = "could not make the folder read-only (step " + std::to_string(code) + ")";
        return -1;
    }
    return code;
}
