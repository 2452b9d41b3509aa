// The chat client process of the two-client tests (see chat_peer.h).
#include "chat_peer.h"

#include <glib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "stop_child.h"

ChatPeer::~ChatPeer() { Stop(); }

// No additions to the environment, and ten seconds to get ready.
bool ChatPeer::Start(const std::string& workDir) { return Start(workDir, {VELTO_CHAT_CLIENT_PATH}, {}, 10000); }

// False can mean two things: the program was not started, or it runs but did not say "ready" in
// time. In the second case m_pid is set and Stop still has to end it.
bool ChatPeer::Start(const std::string& workDir, const std::vector<std::string>& command,
                     const std::vector<std::string>& environment, int timeoutMs) {
    std::vector<gchar*> argv;
    // The pointers borrow from command, which outlives the call; the cast is there because GLib's
    // argument list is not const.
    for (const std::string& word : command) argv.push_back(const_cast<gchar*>(word.c_str()));
    argv.push_back(nullptr);
    gchar** envp = g_get_environ();
    for (const std::string& entry : environment) {
        // Each entry needs an "="; the split is at the first one, so "A=b=c" sets A to "b=c".
        const size_t equals = entry.find('=');
        // Setting a variable can move the array, so the returned pointer has to replace the old
        // one.
        envp = g_environ_setenv(envp, entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), TRUE);
    }
    GPid pid = 0;
    GError* error = nullptr;
    // GLib must not reap the child, because Stop collects it with waitpid.
    const bool spawned = g_spawn_async_with_pipes(workDir.c_str(), argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD,
                                                  nullptr, nullptr, &pid, &m_in, &m_out, nullptr, &error);
    g_strfreev(envp);
    if (!spawned) {
        g_error_free(error);
        return false;
    }
    m_pid = pid;
    return WaitForLine([](const std::string& line) { return line.rfind("ready", 0) == 0; }, timeoutMs) >= 0;
}

// A short write is continued where it stopped. A failed one is dropped without notice, and the
// caller learns of it when the reply does not come.
void ChatPeer::Command(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + field;
    line += "\n";
    for (size_t sent = 0; sent < line.size();) {
        ssize_t n = write(m_in, line.data() + sent, line.size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// True means bytes arrived, not that a line is complete. After "a\nb\nc" the lines a and b are
// added, and c waits in m_pending for its end.
bool ChatPeer::ReadMore(int timeoutMs) {
    pollfd entry{m_out, POLLIN, 0};
    if (m_out < 0 || poll(&entry, 1, timeoutMs) <= 0) return false;
    char chunk[8192];
    ssize_t got = read(m_out, chunk, sizeof(chunk));
    if (got <= 0) return false;
    m_pending.append(chunk, static_cast<size_t>(got));
    for (size_t end; (end = m_pending.find('\n')) != std::string::npos; m_pending.erase(0, end + 1))
        m_lines.push_back(m_pending.substr(0, end));
    return true;
}

// Lines already held are looked at before any waiting. They are not removed, so an index stays
// valid, and next moves on across reads, so match sees each line once per call.
int ChatPeer::WaitForLine(const std::function<bool(const std::string&)>& match, int timeoutMs, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (size_t next = from;;) {
        for (; next < m_lines.size(); ++next) {
            if (match(m_lines[next])) return static_cast<int>(next);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        ReadMore(static_cast<int>(left.count()));
    }
}

std::vector<std::string> ChatPeer::Ask(const std::vector<std::string>& fields, int timeoutMs) {
    // Taken before the command goes out, so an earlier reply of the same name is not mistaken for
    // this one.
    size_t from = m_lines.size();
    Command(fields);
    // The tab belongs to the prefix, so "open" matches "open\t1" but not a longer word.
    const std::string reply = fields[0] + "\t";
    int index = WaitForLine([&](const std::string& line) { return line.rfind(reply, 0) == 0; }, timeoutMs, from);
    return index < 0 ? std::vector<std::string>{} : SplitTabs(m_lines[static_cast<size_t>(index)]);
}

void ChatPeer::Stop() {
    if (m_pid <= 0) return;
    Command({"quit"});
    // A client that quits stops its connection first; a signal would cut that short.
    bool ended = false;
    for (int waited = 0; waited < 3000 && !ended; waited += 10) {
        // With WNOHANG the call returns 0 while the child still runs; its pid comes back once it
        // has ended and been reaped.
        ended = waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        if (!ended) g_usleep(10 * 1000);
    }
    if (!ended) StopChildProcess(m_pid, 3000);
    m_pid = -1;
    // The pipes are closed after the child is gone, so its last output does not meet a closed
    // pipe.
    close(m_in);
    close(m_out);
    m_in = m_out = -1;
}
