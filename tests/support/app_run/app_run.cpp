// Running the real velto program for tests, and watching which files it opens.
#include "app_run.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "file_checks.h"
#include "stop_child.h"
#include "temp_dir.h"

using Clock = std::chrono::steady_clock;

AppRun RunApp(const std::string& workDir, bool readOnly, const char* program,
              const std::function<bool()>& childSetup) {
    TempDir outputs;
    const std::string outPath = outputs.File("stdout.txt");
    const std::string errPath = outputs.File("stderr.txt");
    AppRun run;
    const pid_t child = fork();
    if (child == 0) {
        // The output files are opened before childSetup and the read-only step, because their
        // paths belong to the test's own root and may be out of reach afterwards.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Each failing step in the child has its own status from 120 to 124, which reaches the
        // caller as exitStatus. _exit skips destructors and stdio flushing, so the child does not
        // touch what the parent still owns, such as outputs.
        if (out < 0 || err < 0) _exit(120);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (childSetup && !childSetup()) _exit(124);
        if (readOnly && MakeDirectoryReadOnlyForThisProcess(workDir) != 0) _exit(121);
        // The directory is entered after the read-only mount is made. A working directory taken
        // earlier would still refer to the writable folder beneath the mount.
        if (chdir(workDir.c_str()) != 0) _exit(122);
        execl(program, "velto", static_cast<char*>(nullptr));
        _exit(123);
    }
    if (child < 0) return run;

    // The style sheet line is printed while the window is being built.
    int status = 0;
    bool exited = false;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        // A child that ends early is reaped here, so exited must keep it from being stopped below:
        // its pid is no longer ours to signal.
        if (waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        const std::string out = ReadWholeFile(outPath);
        if (out.find("CSS") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!exited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // let the window reach the screen
        // Also reached when 30 seconds pass without the line. A child that outlasts the grace time
        // leaves exited false, and exitStatus stays -1.
        exited = StopChildProcess(child, 10000, &status);
    }
    if (exited && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    run.out = ReadWholeFile(outPath);
    run.err = ReadWholeFile(errPath);
    return run;
}

int RunToEnd(const std::vector<std::string>& argv, const std::string& outputPath) {
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) _exit(120);
        // Both streams share one open file and therefore one write position, so their output is
        // interleaved instead of overwriting each other.
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<char*> args;
        // execv wants non-const pointers ending in a null. They point into argv, which stays alive
        // until the program is replaced.
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(123);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Non-blocking, so that Opened() can read until nothing is left and return instead of waiting for
// the next event.
FileOpenWatch::FileOpenWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileOpenWatch::~FileOpenWatch() {
    if (m_fd >= 0) close(m_fd);
}

bool FileOpenWatch::Add(const std::string& path, const std::string& name) {
    if (m_fd < 0) return false;
    const int id = inotify_add_watch(m_fd, path.c_str(), IN_OPEN);
    if (id < 0) return false;
    // inotify gives the same id for a file that is already watched, so adding it again replaces
    // its name.
    m_names[id] = name;
    return true;
}

std::set<std::string> FileOpenWatch::Opened() {
    std::set<std::string> opened;
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    // Reading consumes the events, so a later call reports only opens that happened since this
    // one.
    while (m_fd >= 0 && (length = read(m_fd, buffer, sizeof(buffer))) > 0) {
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) opened.insert(m_names[event->wd]);
            // Records vary in size: a fixed header followed by len bytes of name, so the next one
            // starts after both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return opened;
}
