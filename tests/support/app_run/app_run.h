// Test fixture: the real velto program run as a person starts it, until its
// window is built, then ended with SIGTERM (which quits the main loop, so the
// clean-up runs as on a normal close); and a watch that tells which of a few
// files a program opened.
#pragma once
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct AppRun {
    int exitStatus = -1;  // -1: did not exit by itself
    std::string out;
    std::string err;
};

// Starts program in workDir (optionally made read-only for it), waits for the
// window to be built, asks it to quit and collects what it printed. The
// child runs childSetup (if given) first, e.g. to enter another root, and
// workDir is taken inside that root.
AppRun RunApp(const std::string& workDir, bool readOnly, const char* program,
              const std::function<bool()>& childSetup = {});

// Runs argv to its end with its output in outputPath; its exit status, or -1.
int RunToEnd(const std::vector<std::string>& argv, const std::string& outputPath);

// inotify watches on files: Opened() names those opened since they were added.
class FileOpenWatch {
public:
    FileOpenWatch();
    ~FileOpenWatch();
    FileOpenWatch(const FileOpenWatch&) = delete;
    FileOpenWatch& operator=(const FileOpenWatch&) = delete;
    // False when the file cannot be watched (it does not exist).
    bool Add(const std::string& path, const std::string& name);
    std::set<std::string> Opened();

private:
    int m_fd;
    std::map<int, std::string> m_names;
};
