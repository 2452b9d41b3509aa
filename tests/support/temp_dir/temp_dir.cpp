// Temporary folders for tests (see temp_dir.h).
#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

// Makes, lists and removes a test's own folder, and moves the process into a folder and back. When
// mkdtemp or chdir fails, a member string stays empty and the destructor then does nothing.
TempDir::TempDir(const std::string& prefix, const char* parent) {
    if (!parent) parent = getenv("TMPDIR");
    std::string pattern = std::string(parent && parent[0] ? parent : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X characters in the string's own buffer, so pattern holds the real
    // name afterwards.
    if (mkdtemp(pattern.data())) m_path = pattern;
}

TempDir::~TempDir() {
    if (m_path.empty() || m_keep) return;
    // A test may have made the folder read-only; it must still go.
    chmod(m_path.c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(m_path, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

WorkingDirectoryGuard::WorkingDirectoryGuard(const std::string& path) {
    char buffer[4096];
    if (getcwd(buffer, sizeof(buffer))) m_previous = buffer;
    if (chdir(path.c_str()) != 0) m_previous.clear();
}

WorkingDirectoryGuard::~WorkingDirectoryGuard() {
    // A destructor cannot report the failure, and relative paths used later would resolve in the
    // wrong folder.
    if (!m_previous.empty() && chdir(m_previous.c_str()) != 0) abort();
}
