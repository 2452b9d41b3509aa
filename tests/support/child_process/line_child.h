// A helper program a test talks to in lines: its standard output is
// collected line by line on a thread of its own, and lines can be written to
// its standard input. Used for the headless voice client and for the driver
// of a whole app instance.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class LineChild {
public:
    LineChild() = default;
    ~LineChild();
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    // Runs argv[0] (a path) in workDir with these variables added to the
    // environment. Its standard error goes to errPath (empty: inherited).
    bool Start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
               const std::string& workDir, const std::string& errPath = "");
    bool Send(const std::string& line);
    // Waits until a line from index `from` on satisfies match; stores it in *line.
    bool WaitForLine(const std::function<bool(const std::string&)>& match, int timeoutMs, size_t from = 0,
                     std::string* line = nullptr) const;
    size_t LineCount() const;
    std::vector<std::string> Lines() const;
    // SIGTERM, SIGKILL after graceMs; the exit status, or -1 when killed or not started.
    int Stop(int graceMs = 10000);

private:
    void Collect(FILE* out);

    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    std::thread m_collector;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};
