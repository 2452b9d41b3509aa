// Raw socket clients of the local service for tests that misbehave on
// purpose: TCP connections from a chosen source address on the loopback
// network (127.0.0.0/8 is all this machine, so each address is "another
// host" to the service), HTTP written by hand, and a WebSocket whose frames
// and fragments are made by hand.
#pragma once
#include "local_service.h"

#include <cstdint>
#include <string>

// A blocking TCP connection to the service's port from sourceAddress (empty:
// the system's choice, 127.0.0.1). The descriptor, or -1 (also when the
// connection is not made within 2 s).
int ConnectTcp(const LocalService& service, int port, const std::string& sourceAddress = "");
// Sends all of text; false when the connection broke.
bool SendAll(int fd, const std::string& text);
// Reads until the peer closes, the timeout passes or maxBytes arrived.
std::string ReadAll(int fd, int timeoutMs, size_t maxBytes = 1 << 20);
// Moves the first whole HTTP answer (head and a Content-Length body) out of
// the bytes received so far; false while it is not all there.
bool TakeHttpAnswer(std::string* received, std::string* answer);
// Reads one HTTP answer (head and a Content-Length body); empty on time-out.
std::string ReadHttpAnswer(int fd, int timeoutMs);
// True when the peer closed the connection (or reset it) within timeoutMs;
// bytes that arrive meanwhile are read and dropped.
bool WaitPeerClosed(int fd, int timeoutMs);
// The status of an HTTP answer text ("HTTP/1.1 413 ..." gives 413), or 0.
int HttpStatusOf(const std::string& answer);
// The body of an HTTP answer text (after its head), or "".
std::string HttpBodyOf(const std::string& answer);
// An HTTP/1.1 request with a JSON body and a Content-Length.
std::string HttpRequestText(const std::string& method, const std::string& path, const std::string& body);

// The service's resident memory in KiB (VmRSS), or 0.
long ServiceRssKiB(const LocalService& service);

class RawWsClient {
public:
    RawWsClient() = default;
    ~RawWsClient();
    RawWsClient(const RawWsClient&) = delete;
    RawWsClient& operator=(const RawWsClient&) = delete;

    // TCP connection and the upgrade; true when the service answered 101.
    bool Connect(const LocalService& service, int port, const std::string& path = "/",
                 const std::string& sourceAddress = "");
    int Fd() const { return fd_; }
    // One masked frame: fin and opcode as given (fragments: fin false, then continuation frames).
    bool SendFrame(bool fin, uint8_t opcode, const std::string& payload);
    bool SendText(const std::string& text) { return SendFrame(true, 0x1, text); }

    // The next frame from the service; false on time-out or end of stream.
    bool ReadFrame(uint8_t* opcode, std::string* payload, int timeoutMs);
    // The next text frame whose "type" is type; empty on time-out.
    std::string WaitForType(const std::string& type, int timeoutMs = 3000);
    // The code of the service's close frame (other frames are skipped); 0 when
    // the connection ended without one, -1 on time-out.
    int WaitCloseCode(int timeoutMs);

private:
    bool Fill(int timeoutMs);
    int fd_ = -1;
    std::string in_;
};
