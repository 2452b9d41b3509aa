// Raw socket clients of the local service (see raw_client.h).
#include "raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

#include "service_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// The limit on the wait in ConnectTcp's poll. Reads don't use it, they get their own timeouts from
// the caller.
constexpr int kConnectTimeoutMs = 2000;

// Clamps at zero because poll takes a negative time-out as "wait for ever". A deadline that has
// passed thus still gives one poll that picks up data already there.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One read into out within the time left; false on time-out, end or error.
bool ReadSome(int fd, std::string* out, Clock::time_point deadline) {
    // The deadline is a fixed point in time, so a loop of calls shares one time budget however
    // many small pieces the peer sends.
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, RemainingMs(deadline)) <= 0) return false;
    char buffer[16384];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    // 0 is the peer's orderly close and -1 an error such as a reset. Callers see the same false
    // for both and for a time-out.
    if (got <= 0) return false;
    out->append(buffer, static_cast<size_t>(got));
    return true;
}

}  // namespace

int ConnectTcp(const LocalService& service, int port, const std::string& sourceAddress) {
    // Close-on-exec keeps the descriptor out of child processes. An inherited copy would hold the
    // connection open after the test closes its own.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!sourceAddress.empty()) {
        // The port stays 0, so bind fixes only the source address and the system picks a free
        // port.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, service.address.c_str(), &address.sin_addr);
    // A full listen backlog drops the handshake and a blocking connect would
    // wait minutes for its retries: this one gives up after a while.
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking only for the handshake. The old flags are kept so that the caller gets a
    // blocking socket back.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // EINPROGRESS means that the handshake is under way. Another error is final and falls through
    // to the close below.
    if (!connected && errno == EINPROGRESS) {
        pollfd watch{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // The socket also turns writable when the handshake fails, so poll alone proves nothing:
        // SO_ERROR holds the real outcome, 0 for a connection made.
        connected = poll(&watch, 1, kConnectTimeoutMs) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
        close(fd);
        return -1;
    }
    // SendAll needs blocking mode: on a non-blocking socket a full send buffer would give -1 and
    // look like a broken connection.
    fcntl(fd, F_SETFL, flags);
    return fd;
}

// send may take only part of the text, so the loop goes on from the first unsent byte. Empty text
// succeeds without a call.
bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. The default
        // SIGPIPE would end the whole test program.
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The size is checked only between reads of up to 16384 bytes, so the result can be longer than
// maxBytes: with a maximum of 100, one read may return 16384. The text doesn't tell which of the
// three conditions ended the loop.
std::string ReadAll(int fd, int timeoutMs, size_t maxBytes) {
    std::string text;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.size() < maxBytes && ReadSome(fd, &text, deadline)) {
    }
    return text;
}

bool TakeHttpAnswer(std::string* received, std::string* answer) {
    size_t end = received->find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t length = 0;
    size_t field = received->find("Content-Length: ");
    if (field != std::string::npos && field < end) length = std::strtoul(received->c_str() + field + 16, nullptr, 10);
    if (received->size() < end + 4 + length) return false;
    *answer = received->substr(0, end + 4 + length);
    received->erase(0, end + 4 + length);
    return true;
}

std::string ReadHttpAnswer(int fd, int timeoutMs) {
    std::string text, answer;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!TakeHttpAnswer(&text, &answer)) {
        if (!ReadSome(fd, &text, deadline)) return "";
    }
    return answer;
}

// Reads straight from the socket, so on a WebSocket client's descriptor the dropped bytes are lost
// to a later ReadFrame.
bool WaitPeerClosed(int fd, int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[16384];
    while (true) {
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, RemainingMs(deadline)) <= 0) return false;
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return true;
    }
}

int HttpStatusOf(const std::string& answer) {
    // "HTTP/1.1 413" is 12 characters with the code at offset 9. The size check keeps atoi inside
    // the text.
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

std::string HttpBodyOf(const std::string& answer) {
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::string HttpRequestText(const std::string& method, const std::string& path, const std::string& body) {
    return method + " " + path + " HTTP/1.1\r\nHost: velto\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

long ServiceRssKiB(const LocalService& service) {
    std::ifstream status("/proc/" + std::to_string(service.pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

/* --- WebSocket --- */

RawWsClient::~RawWsClient() {
    if (fd_ >= 0) close(fd_);
}

// Leaves in_ holding just the bytes that follow the answer's head, which is where ReadFrame
// starts. After a failed upgrade the descriptor stays open until the destructor closes it.
bool RawWsClient::Connect(const LocalService& service, int port, const std::string& path,
                          const std::string& sourceAddress) {
    fd_ = ConnectTcp(service, port, sourceAddress);
    if (fd_ < 0) return false;
    std::string request = "GET " + path +
                          " HTTP/1.1\r\nHost: velto\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!SendAll(fd_, request)) return false;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos)
        if (!ReadSome(fd_, &in_, deadline)) return false;
    // The protocol derives the accept value from the key sent. The key here is constant, so the
    // expected value is too: change one and the other must change with it.
    bool upgraded = in_.rfind("HTTP/1.1 101", 0) == 0 &&
                    in_.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") != std::string::npos;
    // The first frames may arrive in the same read as the head. Only the head is removed, or those
    // frames would be lost.
    in_.erase(0, end + 4);
    return upgraded;
}

// Checks nothing about the opcode or the order of fragments, so a test can send sequences the
// protocol forbids.
bool RawWsClient::SendFrame(bool fin, uint8_t opcode, const std::string& payload) {
    // The fixed seed gives the same masks on each run. The generator is shared by all clients in
    // the process.
    static std::mt19937 random(7);
    std::string frame;
    // The top bit marks the last fragment: a whole text frame starts with 0x81, a first fragment
    // with 0x01.
    frame.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    uint64_t length = payload.size();
    // The 0x80 in the second byte says that a mask follows, as the protocol demands of clients.
    // Lengths up to 125 fit beside it; 126 and 127 announce a 2-byte or 8-byte length, high byte
    // first. 300 bytes give 0xFE 0x01 0x2C.
    if (length < 126) {
        frame.push_back(static_cast<char>(0x80 | length));
    } else if (length <= 0xffff) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(length >> 8));
        frame.push_back(static_cast<char>(length & 0xff));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
    }
    char mask[4];
    for (char& byte : mask) byte = static_cast<char>(random());
    frame.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return SendAll(fd_, frame);
}

bool RawWsClient::Fill(int timeoutMs) {
    return ReadSome(fd_, &in_, Clock::now() + std::chrono::milliseconds(timeoutMs));
}

// Takes a frame from in_ when a whole one is there and otherwise reads more, so a buffered frame
// is returned even with a time-out of 0. Fragments come out one by one, and the fin bit is not
// reported.
bool RawWsClient::ReadFrame(uint8_t* opcode, std::string* payload, int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (in_.size() >= 2) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(in_.data());
            // The top bit is the mask flag. Frames from a server are unmasked, so the payload
            // starts right after the length.
            uint64_t length = bytes[1] & 0x7f;
            size_t header = 2;
            if (length == 126 && in_.size() >= 4) {
                length = (uint64_t{bytes[2]} << 8) | bytes[3];
                header = 4;
            } else if (length == 127 && in_.size() >= 10) {
                length = 0;
                for (int i = 2; i < 10; ++i) length = (length << 8) | bytes[i];
                header = 10;
            } else if (length >= 126) {
                // The length announces an extended field that hasn't fully arrived. SIZE_MAX marks
                // this, so the placeholder 126 or 127 isn't used as a length.
                header = SIZE_MAX;
            }
            if (header != SIZE_MAX && in_.size() >= header + length) {
                *opcode = bytes[0] & 0x0f;
                payload->assign(in_, header, static_cast<size_t>(length));
                in_.erase(0, header + static_cast<size_t>(length));
                return true;
            }
        }
        if (!Fill(RemainingMs(deadline))) return false;
    }
}

// Frames that don't match are thrown away, so waits must follow the order in which the service
// sends.
std::string RawWsClient::WaitForType(const std::string& type, int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t opcode = 0;
    std::string payload;
    while (ReadFrame(&opcode, &payload, RemainingMs(deadline)))
        if (opcode == 0x1 && JsonAt(payload, "type") == type) return payload;
    return "";
}

int RawWsClient::WaitCloseCode(int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t opcode = 0;
    std::string payload;
    while (RemainingMs(deadline) > 0) {
        if (!ReadFrame(&opcode, &payload, RemainingMs(deadline))) {
            // Ended without a close frame, or still open.
            return Clock::now() < deadline ? 0 : -1;
        }
        // The code is two bytes, high byte first: 0x03 0xE8 gives 1000. The casts stop a signed
        // char from spoiling the sum. A close frame without a code counts as 0.
        if (opcode == 0x8) return payload.size() >= 2 ? (static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]) : 0;
    }
    return -1;
}
