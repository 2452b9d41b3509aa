// The byte stream of one client connection under the HTTP and WebSocket
// code: the socket itself, or a TLS session on it (GnuTLS) when the service
// runs with a certificate. Both answer like non-blocking recv and send, so
// the readers and writers above stay as they are; the TLS handshake happens
// inside the first reads, so it runs on the clock of the request head.
// Main loop only.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

class StreamTransport {
public:
    virtual ~StreamTransport();  // closes the socket
    StreamTransport(const StreamTransport&) = delete;
    StreamTransport& operator=(const StreamTransport&) = delete;

    // Like recv and send with MSG_DONTWAIT: bytes moved, 0 at the end of the
    // stream (Receive), or -1 with errno set (EAGAIN: try again when the
    // socket is ready; ECONNRESET for a failed TLS session).
    virtual ssize_t Receive(char* buffer, size_t size) = 0;
    // After -1 with EAGAIN, the same bytes (or more after them) are sent again.
    virtual ssize_t Send(const char* data, size_t size) = 0;
    // The TLS session waits for the socket to take bytes before it can read.
    virtual bool WantsWritable() const { return false; }
    // Decrypted bytes wait inside the session, where poll does not see them.
    virtual bool HasBufferedInput() const { return false; }
    // No more output (shutdown(SHUT_WR), or the TLS close notice).
    virtual void ShutdownWrite() = 0;
    // The best-effort last bytes at shut-down, without waiting.
    virtual void SendNow(const char* data, size_t size) { (void)Send(data, size); }

    int Fd() const { return fd_; }

protected:
    explicit StreamTransport(int fd) : fd_(fd) {}
    int fd_;
};

// Loads the certificate chain and key (PEM files) that TLS listeners serve.
// False with the reason in *error.
bool StreamTransport_LoadTls(const std::string& certFile, const std::string& keyFile, std::string* error);
void StreamTransport_UnloadTls();

// A transport for an accepted socket: TLS when tls is set (after
// StreamTransport_LoadTls), plain otherwise. Takes over the socket.
std::unique_ptr<StreamTransport> StreamTransport_Open(int fd, bool tls);
