// The service's log lines on standard error and in its log file.
#include "server/log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

struct LevelPrefix {
    const char* prefix;
    LogLevel level;
};
constexpr LevelPrefix kLevelPrefixes[] = {
    {"Error: ", LogLevel::Error},
    {"voice error: ", LogLevel::Error},
    {"Warning: ", LogLevel::Warning},
};

// One lock for the file descriptor and the order of lines: a reopen never
// races a write, and lines of two threads never interleave.
std::mutex g_lock;
int g_fileFd = -1;
std::string g_filePath;
int g_toJournal = -1;  // -1: not looked at yet

// systemd names the journal stream it connected us to in $JOURNAL_STREAM
// ("device:inode"); a standard error redirected elsewhere does not match.
bool StderrIsJournal() {
    const char* stream = getenv("JOURNAL_STREAM");
    if (!stream || !*stream) return false;
    unsigned long long device = 0, inode = 0;
    if (sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info{};
    if (fstat(STDERR_FILENO, &info) != 0) return false;
    return static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
}

// syslog priorities: err, warning, info.
int JournalPriority(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return 3;
        case LogLevel::Warning: return 4;
        case LogLevel::Info: break;
    }
    return 6;
}

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;  // a full disk or a closed stream loses the line, never the service
        done += static_cast<size_t>(wrote);
    }
}

std::string StampedLine(LogLevel level, const char* text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char stamp[48];
    size_t length = strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    snprintf(stamp + length, sizeof stamp - length, ".%03ldZ [", now.tv_nsec / 1000000);
    return std::string(stamp) + LogSink_LevelName(level) + "] " + text + "\n";
}

int OpenForAppend(const std::string& path, std::string* error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) *error = "cannot open the log file " + path + ": " + strerror(errno);
    return fd;
}

}  // namespace

LogLevel LogSink_LevelOf(const char* text) {
    for (const LevelPrefix& entry : kLevelPrefixes) {
        if (strncmp(text, entry.prefix, strlen(entry.prefix)) == 0) return entry.level;
    }
    return LogLevel::Info;
}

const char* LogSink_LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "error";
        case LogLevel::Warning: return "warning";
        case LogLevel::Info: break;
    }
    return "info";
}

void LogSink_Write(const char* text) {
    LogLevel level = LogSink_LevelOf(text);
    std::string stamped = StampedLine(level, text);
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_toJournal < 0) g_toJournal = StderrIsJournal() ? 1 : 0;
    if (g_toJournal) {
        WriteAll(STDERR_FILENO, "<" + std::to_string(JournalPriority(level)) + ">" + text + "\n");
    } else {
        WriteAll(STDERR_FILENO, stamped);
    }
    if (g_fileFd >= 0) WriteAll(g_fileFd, stamped);
}

bool LogSink_OpenFile(const std::string& path, std::string* error) {
    int fd = OpenForAppend(path, error);
    if (fd < 0) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_fileFd >= 0) close(g_fileFd);
    g_fileFd = fd;
    g_filePath = path;
    return true;
}

bool LogSink_ReopenFile(std::string* error) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_filePath.empty()) return true;
        path = g_filePath;
    }
    return LogSink_OpenFile(path, error);
}

void LogSink_CloseFile() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_fileFd >= 0) close(g_fileFd);
    g_fileFd = -1;
    g_filePath.clear();
}
