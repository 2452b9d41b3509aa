// The service's HTTP/1.1 server on the GLib main loop: listeners that keep
// accepting when descriptors run short, connections with time-outs for a
// request's head and body, for an idle kept-alive connection and for an
// answer the client does not take, bodies refused as soon as their head shows
// them too large, bodies read only within the memory budget
// (body_budget.h) and, for the listener's gate, only past their first part
// once it let them in, a cap on connections in total and per client address
// (connection_slots.h), and the hand-over of WebSocket upgrades.
#pragma once
#include "server/body_budget.h"
#include "server/http_wire.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class WsConnection;
class HttpConnection;

struct HttpTimeouts {
    int headerMs = 10000;  // a request's head: from the connection, or from the first byte of a later request
    int idleMs = 15000;    // a kept-alive connection waiting for its next request
    int bodyMs = 60000;    // a request's body after its head; also an answer that the client does not read
};
void HttpServer_SetTimeouts(const HttpTimeouts& timeouts);

struct HttpRequest {
    std::string method;
    std::string path;                   // as sent, still percent-encoded
    std::vector<std::string> segments;  // the path split at '/', each segment decoded
    std::map<std::string, std::string> query;
    std::string body;
    std::string peerAddress;  // the client's address (an IPv6 client: its /64)
    HttpRequestHead head;

    const std::string* Header(std::string_view name) const { return head.Find(name); }
    std::string QueryValue(const std::string& name) const;
};

// One request and its answer. The handler answers at once or keeps the
// reference and answers later; when the connection is gone by then, the
// answer goes nowhere.
class HttpExchange {
public:
    HttpExchange(HttpConnection* connection, HttpRequest request, BodyReservation bodyHold);
    const HttpRequest& Request() const { return request_; }
    bool Gone() const { return connection_ == nullptr; }

private:
    friend class HttpConnection;
    friend void HttpServer_Answer(const std::shared_ptr<HttpExchange>&, int, const std::string&, const std::string&,
                                  const std::vector<HttpHeader>&);
    HttpConnection* connection_;
    HttpRequest request_;
    BodyReservation bodyHold_;  // the body's share of the budget, until the exchange is gone
    bool answered_ = false;
};
using HttpExchangeRef = std::shared_ptr<HttpExchange>;

// Answers once; a "Connection: close" header closes the connection after it.
void HttpServer_Answer(const HttpExchangeRef& exchange, int status, const std::string& contentType,
                       const std::string& body, const std::vector<HttpHeader>& headers = {});

using HttpHandler = void (*)(const HttpExchangeRef& exchange);
// The largest body accepted for a request, from its method and path.
using HttpBodyCap = size_t (*)(const std::string& method, const std::vector<std::string>& segments);
// A look at a request with a body before more than its first part is read:
// once with its head (bodyStart empty), then with the body's first
// kHttpBodyPeekBytes (all of it when shorter). 0 lets it go on; otherwise the
// status it is refused with, and *text says why. The request has no head
// fields and no body yet.
constexpr size_t kHttpBodyPeekBytes = 1024;
using HttpBodyGate = int (*)(const HttpRequest& request, std::string_view bodyStart, std::string* text);
// A WebSocket connection after its upgrade; the callee sets its handlers.
using HttpWebSocketAccept = void (*)(WsConnection* connection);

struct HttpListenerConfig {
    std::string address;
    int port = 0;
    HttpHandler handler = nullptr;  // null: plain requests are answered 404
    HttpBodyCap bodyCap = nullptr;  // null: 64 KiB
    HttpBodyGate bodyGate = nullptr;  // null: bodies are read within the budget alone
    HttpWebSocketAccept webSocket = nullptr;
    bool webSocketOnEveryPath = false;  // else only on "/ws"
    bool tls = false;  // TLS on every connection (StreamTransport_LoadTls first)
};

// Binds and listens. False with the reason in *error.
bool HttpServer_Listen(const HttpListenerConfig& config, std::string* error);
// Closes the listeners and every HTTP connection (not the upgraded ones).
void HttpServer_StopAll();

// The key under which a client address is counted and logged.
std::string HttpServer_PeerKey(const struct sockaddr* address);
