// A tiny HTTP/1.1 server on 127.0.0.1 for the client's transport tests: it
// records each request and answers with whatever bytes the test scripts,
// including answers the real service never gives (cut bodies, silence); and
// ScriptedBackend on top of it, which answers by method and path.
#pragma once
#include <atomic>
#include <functional>
#include <map>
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

    // Listens on address (a loopback one) at a port the system picks.
    bool Start(Handler handler, const std::string& address = "127.0.0.1");
    void Stop();
    int Port() const { return m_port; }
    std::string BaseUrl() const;  // "http://<address>:<port>"
    std::vector<RecordedRequest> Requests() const;
    int Connections() const { return m_connections.load(); }

private:
    void Serve();
    void HandleConnection(int fd);

    Handler m_handler;
    int m_listen_fd = -1;
    int m_port = 0;
    std::string m_address;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::thread m_thread;
};

// Answers by "METHOD /path"; anything unscripted gets a 404 without a body.
class ScriptedBackend {
public:
    using Route = std::function<ScriptedReply(const RecordedRequest&)>;
    bool Start() {
        return m_server.Start([this](const RecordedRequest& request) {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto route = m_routes.find(request.method + " " + request.target);
            return route == m_routes.end() ? HttpReply(404, "", "text/plain") : route->second(request);
        });
    }
    void On(const std::string& method_and_target, Route route) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_routes[method_and_target] = std::move(route);
    }
    void On(const std::string& method_and_target, int status, const std::string& body) {
        On(method_and_target, [status, body](const RecordedRequest&) { return HttpReply(status, body); });
    }
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const RecordedRequest& request : m_server.Requests()) targets.push_back(request.method + " " + request.target);
        return targets;
    }
    std::vector<RecordedRequest> Requests() const { return m_server.Requests(); }
    std::string BaseUrl() const { return m_server.BaseUrl(); }
    void Stop() { m_server.Stop(); }

private:
    ScriptedHttpServer m_server;
    std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
};
