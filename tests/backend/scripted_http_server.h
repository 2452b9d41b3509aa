// A tiny HTTP/1.1 server on 127.0.0.1 for the client's transport tests: it
// records each request and answers with whatever bytes the test scripts,
// including answers the real service never gives (cut bodies, silence).
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest {
    std::string method;
    std::string target;  // path with query, as sent
    std::string headers; // header block, lower-cased names, one "name: value" per line
    std::string body;
    std::string Header(const std::string& name) const;  // empty when absent
};

// What to do with one connection once its request is read.
struct ScriptedReply {
    std::string bytes;      // sent as they stand, then the connection is closed
    bool hang = false;      // send nothing and keep the connection open until Stop
};

// A complete answer with Content-Length and "Connection: close".
ScriptedReply HttpReply(int status, const std::string& body, const std::string& content_type = "application/json");

class ScriptedHttpServer {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;
    ScriptedHttpServer() = default;
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    bool Start(Handler handler);
    void Stop();
    int Port() const { return m_port; }
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>"
    std::vector<RecordedRequest> Requests() const;
    int Connections() const { return m_connections.load(); }

private:
    void Serve();
    void HandleConnection(int fd);

    Handler m_handler;
    int m_listen_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::thread m_thread;
};
