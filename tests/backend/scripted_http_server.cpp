// Scripted HTTP server for the transport and authentication tests.
#include "tests/backend/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "loopback_socket.h"

namespace {

// Waits up to timeout_ms for fd to become readable; false on time-out or when stopping.
bool wait_readable(int fd, int timeout_ms) {
    // poll gives 0 on a time-out and -1 on an error, and both count as not readable. A hang-up
    // counts as readable, so the recv that follows gets to see the end of the connection.
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, timeout_ms) > 0;
}

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 may be.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error return; without it SIGPIPE would end the whole test process.
bool send_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Stored names are already lower-case, so only the wanted name is lowered. It must match from the
// start of a line: "Host" looks for "host: " and does not hit "x-host: ". With repeated headers
// the first one is returned.
std::string RecordedRequest::Header(const std::string& name) const {
    std::string wanted = lower(name) + ": ";
    size_t at = 0;
    while (at < headers.size()) {
        size_t end = headers.find('\n', at);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(at, end - at);
        if (line.rfind(wanted, 0) == 0) return line.substr(wanted.size());
        at = end + 1;
    }
    return "";
}

ScriptedReply HttpReply(int status, const std::string& body, const std::string& content_type) {
    ScriptedReply reply;
    reply.bytes = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: " + content_type +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return reply;
}

ScriptedHttpServer::~ScriptedHttpServer() { Stop(); }

bool ScriptedHttpServer::Start(Handler handler, const std::string& address) {
    m_handler = std::move(handler);
    m_address = address;
    m_listen_fd = OpenLoopbackSocket(SOCK_STREAM, &m_port, 16, m_address.c_str());
    if (m_listen_fd < 0) return false;
    m_thread = std::thread([this] { Serve(); });
    return true;
}

// The thread is joined before the socket is closed, so Serve never polls a closed descriptor.
// Setting the descriptor to -1 makes a second call, such as the one from the destructor, do
// nothing.
void ScriptedHttpServer::Stop() {
    if (m_listen_fd < 0) return;
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    close(m_listen_fd);
    m_listen_fd = -1;
}

std::string ScriptedHttpServer::BaseUrl() const { return "http://" + m_address + ":" + std::to_string(m_port); }

std::vector<RecordedRequest> ScriptedHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void ScriptedHttpServer::Serve() {
    while (!m_stopping) {
        // The short wait lets the loop notice m_stopping even when nobody connects. Connections
        // are served one at a time.
        if (!wait_readable(m_listen_fd, 20)) continue;
        int fd = accept(m_listen_fd, nullptr, nullptr);
        if (fd < 0) continue;
        // Counted before anything is read, so connections that never deliver a complete request
        // count too.
        ++m_connections;
        HandleConnection(fd);
        close(fd);
    }
}

void ScriptedHttpServer::HandleConnection(int fd) {
    std::string data;
    size_t head_end = std::string::npos;
    size_t body_length = 0;
    char buffer[8192];
    // Read the head, then as many body bytes as Content-Length says.
    for (;;) {
        // The 4 is the blank-line separator: with the head ending at 50 and a body of 10, reading
        // stops at 64 bytes.
        if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
        if (m_stopping || !wait_readable(fd, 20)) {
            if (m_stopping) return;
            continue;
        }
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return;  // the client gave up (for example a TLS hello it could not finish)
        data.append(buffer, static_cast<size_t>(n));
        if (static_cast<unsigned char>(data[0]) == 0x16) return;  // a TLS hello: this server speaks plain HTTP
        if (head_end == std::string::npos) {
            // Searches all the data so far, since the separator may be split between two reads.
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::string head = lower(data.substr(0, head_end));
                size_t at = head.find("\r\ncontent-length:");
                // 17 is the length of the search text, so parsing starts right after the colon;
                // strtoul skips the space. Without the header the body length stays 0.
                if (at != std::string::npos) body_length = strtoul(head.c_str() + at + 17, nullptr, 10);
            }
        }
    }
    RecordedRequest request;
    std::string head = data.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    size_t first_space = request_line.find(' ');
    size_t second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    // For "POST /a HTTP/1.1" the spaces are at 4 and 7, giving 7 - 4 - 1 = 2 characters, "/a".
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    for (size_t at = line_end == std::string::npos ? head.size() : line_end + 2; at < head.size();) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t value = line.find_first_not_of(' ', colon + 1);
            request.headers += lower(line.substr(0, colon)) + ": " +
                               (value == std::string::npos ? "" : line.substr(value)) + "\n";
        }
        at = end + 2;
    }
    request.body = data.substr(head_end + 4, body_length);
    {
        // Recorded before the reply is sent, so a client that has its answer also finds its
        // request here. The lock ends before the handler runs, which may therefore call Requests
        // itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    ScriptedReply reply = m_handler(request);
    if (reply.hang) {
        while (!m_stopping) {
            // Incoming bytes are read and dropped; the wait ends when the client closes or Stop is
            // called.
            if (wait_readable(fd, 20) && recv(fd, buffer, sizeof(buffer), 0) <= 0) return;
        }
        return;
    }
    send_all(fd, reply.bytes);
    // Ends only the sending side, so the client sees the end of the reply while this side can
    // still read.
    shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes away.
    while (wait_readable(fd, 200) && recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
}
