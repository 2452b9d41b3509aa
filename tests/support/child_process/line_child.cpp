// A helper program a test talks to in lines (see line_child.h).
#include "line_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

// Runs a program with pipes as its standard input and output. Start forks and launches it, then a
// thread running Collect appends its output to m_lines until end of file. WaitForLine, LineCount
// and Lines read that list under m_mutex, which Collect also takes. Stop closes the input, ends
// the process and then joins the thread.
extern char** environ;

#include "stop_child.h"

// Destroying a std::thread that is still joinable terminates the program, so Stop() has to join it
// first.
LineChild::~LineChild() { Stop(); }

bool LineChild::Start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                      const std::string& workDir, const std::string& errPath) {
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls (other threads may hold the allocator's lock).
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        bool replaced = false;
        // The "=" keeps longer names apart: replacing HOME leaves HOMEPAGE=x alone.
        for (const auto& [name, value] : env) replaced |= variable.rfind(name + "=", 0) == 0;
        if (!replaced) environment.push_back(variable);
    }
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    std::vector<char*> args, envp;
    // These pointers refer to the strings in argv and environment, which must stay unchanged until
    // the fork.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);

    int toChild[2], fromChild[2];
    // dup2 clears close-on-exec on its copies, so the program keeps only those. If it inherited
    // the write end of its own input, it would never see end of file.
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        if (!errPath.empty()) {
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) dup2(err, STDERR_FILENO);
        }
        // Start has already returned true in the parent by then, so 126 and 127 show up only as an
        // exit status from Stop. A relative args[0] is resolved from workDir.
        if (chdir(workDir.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(toChild[0]);
    // While the parent held this write end, Collect would never reach end of file and Stop would
    // hang in join.
    close(fromChild[1]);
    if (pid < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return false;
    }
    m_pid = pid;
    m_in = fdopen(toChild[1], "w");
    FILE* out = fdopen(fromChild[0], "r");
    m_collector = std::thread([this, out] { Collect(out); });
    return true;
}

void LineChild::Collect(FILE* out) {
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&buffer, &capacity, out)) >= 0) {
        std::string line(buffer, static_cast<size_t>(length));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        m_changed.notify_all();
    }
    free(buffer);
    fclose(out);
}

bool LineChild::Send(const std::string& line) {
    if (!m_in) return false;
    // Flushed at once, because a stream on a pipe is fully buffered and the program would wait for
    // the line.
    return fprintf(m_in, "%s\n", line.c_str()) > 0 && fflush(m_in) == 0;
}

bool LineChild::WaitForLine(const std::function<bool(const std::string&)>& match, int timeoutMs, size_t from,
                            std::string* line) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // from is advanced in place, so each wake-up looks only at lines not yet tested. match
        // runs with m_mutex held and must not call back into this object's locking methods.
        for (; from < m_lines.size(); ++from) {
            if (!match(m_lines[from])) continue;
            if (line) *line = m_lines[from];
            return true;
        }
        return false;
    });
}

size_t LineChild::LineCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
}

std::vector<std::string> LineChild::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

int LineChild::Stop(int graceMs) {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (m_pid <= 0) return -1;
    if (m_in) fclose(m_in);
    m_in = nullptr;
    int status = 0;
    const bool ended = StopChildProcess(m_pid, graceMs, &status);
    m_pid = -1;
    if (m_collector.joinable()) m_collector.join();
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
