// A WebSocket server on 127.0.0.1 that a test scripts frame by frame, for
// what the local service never does: malformed, truncated, huge, binary and
// fragmented frames, unknown types, silence, closing mid-join. Each accepted
// connection runs the script on a thread of its own; every text frame the
// client sends is recorded in order.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedWsServer;

class ScriptedWsConnection {
public:
    ScriptedWsConnection(ScriptedWsServer* server, int fd, int index) : m_server(server), m_fd(fd), m_index(index) {}
    // Reads the client's upgrade request and accepts it; false when none came.
    bool Upgrade();
    // The next text frame from the client; false on time-out, close or stop.
    bool ReadText(std::string* text, int timeoutMs = 5000);
    // The next text frame whose "type" is type (others before it are skipped).
    bool ReadType(const std::string& type, std::string* text = nullptr, int timeoutMs = 5000);
    void SendText(const std::string& text);
    void SendBinary(const std::string& bytes);
    // One text message as several frames (a first frame and continuations).
    void SendFragmented(const std::string& text, size_t pieces);
    // A frame header announcing length bytes, then only the bytes given.
    void SendHeaderOnly(size_t length, const std::string& some_bytes);
    void SendRaw(const std::string& bytes);
    void SendClose(uint16_t code);
    // Drops the TCP connection without a close frame.
    void Drop();
    // Keeps the connection open without answering, until the client goes or the server stops.
    void Hold();
    // True when the client closed (a close frame or the end of the stream) within timeoutMs.
    bool WaitClientGone(int timeoutMs);
    // Reads and ignores everything, a close frame too, until the client drops the connection.
    void IgnoreUntilEof(int timeoutMs);
    int Index() const { return m_index; }  // 0 for the first connection

private:
    bool Fill(size_t bytes, int timeoutMs);
    void SendFrame(uint8_t first_byte, const std::string& payload);

    ScriptedWsServer* m_server;
    int m_fd;
    int m_index;
    std::string m_input;
    bool m_closed = false;
};

class ScriptedWsServer {
public:
    using Script = std::function<void(ScriptedWsConnection&)>;
    ScriptedWsServer() = default;
    ~ScriptedWsServer();
    ScriptedWsServer(const ScriptedWsServer&) = delete;
    ScriptedWsServer& operator=(const ScriptedWsServer&) = delete;

    bool Start(Script script);
    void Stop();
    std::string Url() const;  // "ws://127.0.0.1:<port>/"
    int Connections() const { return m_connections.load(); }
    // Every text frame received so far, from all connections, in order.
    std::vector<std::string> Received() const;
    bool Stopping() const { return m_stopping.load(); }

private:
    friend class ScriptedWsConnection;
    void Serve();
    void Record(const std::string& text);

    Script m_script;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};
