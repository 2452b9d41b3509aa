// The other side of a two-client chat test: velto_chat_client (the real chat
// connection and hub chat state), or another program that speaks the same
// line protocol (a whole app instance), in a process of its own, driven
// through its standard input. Its output lines are read as they are waited
// for.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class ChatPeer {
public:
    ChatPeer() = default;
    ~ChatPeer();
    ChatPeer(const ChatPeer&) = delete;
    ChatPeer& operator=(const ChatPeer&) = delete;

    // Starts the client in workDir (its logs go there) and waits for "ready".
    bool Start(const std::string& workDir);
    // Starts command (program and arguments) in workDir with these
    // "NAME=value" additions to the environment, and waits for a line that
    // begins with "ready"; timeoutMs bounds the wait.
    bool Start(const std::string& workDir, const std::vector<std::string>& command,
               const std::vector<std::string>& environment, int timeoutMs);
    // Sends one command: the fields joined by tabs.
    void Command(const std::vector<std::string>& fields);
    // Waits for an output line (from line index `from` on) that match accepts; its index, or -1 on time-out.
    int WaitForLine(const std::function<bool(const std::string&)>& match, int timeoutMs, size_t from = 0);
    // A command and the reply line that starts with its name; the reply's fields, empty on time-out.
    std::vector<std::string> Ask(const std::vector<std::string>& fields, int timeoutMs = 15000);
    const std::vector<std::string>& Lines() const { return m_lines; }
    // "quit", then SIGTERM and SIGKILL if it does not end.
    void Stop();

private:
    bool ReadMore(int timeoutMs);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
    std::vector<std::string> m_lines;
};

// The fields of one line of the client's protocol (also used by the client itself).
inline std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}
