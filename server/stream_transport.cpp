// Plain and TLS byte streams of client connections (see stream_transport.h).
#include "server/stream_transport.h"

#include "server/service_log.h"

#include <gnutls/gnutls.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

gnutls_certificate_credentials_t g_credentials = nullptr;

/* --- Plain --- */

class PlainTransport : public StreamTransport {
public:
    explicit PlainTransport(int fd) : StreamTransport(fd) {}
    ssize_t Receive(char* buffer, size_t size) override { return recv(fd_, buffer, size, MSG_DONTWAIT); }
    ssize_t Send(const char* data, size_t size) override {
        return send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    void ShutdownWrite() override { shutdown(fd_, SHUT_WR); }
};

/* --- TLS --- */

class TlsTransport : public StreamTransport {
public:
    explicit TlsTransport(int fd) : StreamTransport(fd) {
        if (gnutls_init(&session_, GNUTLS_SERVER | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) != GNUTLS_E_SUCCESS) {
            session_ = nullptr;
            return;
        }
        if (gnutls_set_default_priority(session_) != GNUTLS_E_SUCCESS ||
            gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, g_credentials) != GNUTLS_E_SUCCESS) {
            gnutls_deinit(session_);
            session_ = nullptr;
            return;
        }
        gnutls_certificate_server_set_request(session_, GNUTLS_CERT_IGNORE);
        gnutls_transport_set_int(session_, fd);
    }
    ~TlsTransport() override {
        if (session_) gnutls_deinit(session_);
    }

    ssize_t Receive(char* buffer, size_t size) override {
        if (!Handshake()) return -1;
        ssize_t got = gnutls_record_recv(session_, buffer, size);
        if (got >= 0) return got;
        if (got == GNUTLS_E_PREMATURE_TERMINATION) return 0;  // closed without a close notice: the end all the same
        return Fail(got);
    }

    ssize_t Send(const char* data, size_t size) override {
        if (!Handshake()) return -1;
        // A record that could not go out at once is finished first: GnuTLS
        // keeps it and wants no new data until it is gone.
        ssize_t sent = pendingSend_ ? gnutls_record_send(session_, nullptr, 0) : gnutls_record_send(session_, data, size);
        if (sent >= 0) {
            pendingSend_ = false;
            return sent;
        }
        if (sent == GNUTLS_E_AGAIN) pendingSend_ = true;
        return Fail(sent);
    }

    bool WantsWritable() const override {
        return session_ && (pendingSend_ || (wouldBlock_ && gnutls_record_get_direction(session_) == 1));
    }
    bool HasBufferedInput() const override {
        return session_ && handshakeDone_ && gnutls_record_check_pending(session_) > 0;
    }

    void ShutdownWrite() override {
        if (session_ && handshakeDone_) gnutls_bye(session_, GNUTLS_SHUT_WR);  // one try: the socket does not block
        shutdown(fd_, SHUT_WR);
    }

private:
    // Goes on with the handshake; true once it is done (false with errno set).
    bool Handshake() {
        if (handshakeDone_) return true;
        if (!session_) {
            errno = ECONNRESET;
            return false;
        }
        int result = gnutls_handshake(session_);
        if (result == GNUTLS_E_SUCCESS) {
            handshakeDone_ = true;
            wouldBlock_ = false;
            return true;
        }
        if (result != GNUTLS_E_AGAIN && result != GNUTLS_E_INTERRUPTED) {
            // A client that does not speak TLS (or trusts not our certificate)
            // is just a closed connection; the log says why, within its budget.
            ServiceLogLimited("tls-handshake", kRefusalLogBudget, "tls handshake failed: %s",
                              gnutls_strerror(result));
        }
        Fail(result);
        return false;
    }

    // Maps a GnuTLS result onto errno; always -1.
    ssize_t Fail(ssize_t result) {
        wouldBlock_ = result == GNUTLS_E_AGAIN;
        errno = result == GNUTLS_E_INTERRUPTED ? EINTR : wouldBlock_ ? EAGAIN : ECONNRESET;
        return -1;
    }

    gnutls_session_t session_ = nullptr;
    bool handshakeDone_ = false;
    bool wouldBlock_ = false;
    bool pendingSend_ = false;
};

}  // namespace

StreamTransport::~StreamTransport() {
    if (fd_ >= 0) close(fd_);
}

bool StreamTransport_LoadTls(const std::string& certFile, const std::string& keyFile, std::string* error) {
    StreamTransport_UnloadTls();
    int result = gnutls_certificate_allocate_credentials(&g_credentials);
    if (result == GNUTLS_E_SUCCESS) {
        result = gnutls_certificate_set_x509_key_file(g_credentials, certFile.c_str(), keyFile.c_str(),
                                                      GNUTLS_X509_FMT_PEM);
    }
    if (result < 0) {
        *error = gnutls_strerror(result);
        StreamTransport_UnloadTls();
        return false;
    }
    return true;
}

void StreamTransport_UnloadTls() {
    if (g_credentials) gnutls_certificate_free_credentials(g_credentials);
    g_credentials = nullptr;
}

std::unique_ptr<StreamTransport> StreamTransport_Open(int fd, bool tls) {
    if (tls && g_credentials) return std::make_unique<TlsTransport>(fd);
    return std::make_unique<PlainTransport>(fd);
}
