// TLS: an https request to a server whose certificate nobody vouches for
// (self-signed, made at test time) is refused before anything is sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "backend/http_client.h"
#include "loopback_socket.h"
#include "temp_dir.h"

namespace {

// Answers every TLS client with a fixed 200 once the handshake succeeds.
class SelfSignedTlsServer {
public:
    // A failed ASSERT leaves the test early, and destroying a std::thread that was not joined ends
    // the whole program, so the thread is stopped here too.
    ~SelfSignedTlsServer() { Stop(); }

    // Takes a reference of its own, so the caller may drop its one right after. When no socket can
    // be opened no thread is started, and Stop still gives the reference back.
    bool Start(GTlsCertificate* certificate) {
        m_certificate = G_TLS_CERTIFICATE(g_object_ref(certificate));
        m_listen_fd = OpenLoopbackSocket(SOCK_STREAM, &m_port, 8);
        if (m_listen_fd < 0) return false;
        // The thread starts last because it reads the socket and the certificate without a lock;
        // both must be set by then.
        m_thread = std::thread([this] { Serve(); });
        return true;
    }
    // The order matters: raise the flag, join the thread, and only then close the socket and drop
    // the certificate, which the thread uses until it ends. A second call finds nothing left to
    // do.
    void Stop() {
        m_stopping = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listen_fd >= 0) close(m_listen_fd);
        m_listen_fd = -1;
        if (m_certificate) g_object_unref(m_certificate);
        m_certificate = nullptr;
    }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/secure"; }
    // Counts clients whose handshake succeeded; one that turns the certificate down does not raise
    // it.
    int Answered() const { return m_answered.load(); }

private:
    void Serve() {
        while (!m_stopping) {
            pollfd entry{m_listen_fd, POLLIN, 0};
            // The 20 ms limit lets an idle server look at the stop flag again; without it Stop
            // would wait in join until the next client came.
            if (poll(&entry, 1, 20) <= 0) continue;
            int fd = accept(m_listen_fd, nullptr, nullptr);
            if (fd >= 0) Answer(fd);
        }
    }
    void Answer(int fd) {
        // On success the GSocket owns the descriptor and closes it, so only the failure path
        // closes it by hand.
        GSocket* socket = g_socket_new_from_fd(fd, nullptr);
        if (!socket) {
            close(fd);
            return;
        }
        // Without a time limit, a client that connects and then says nothing would block this
        // thread, and with it the join in Stop.
        g_socket_set_timeout(socket, 5);
        GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
        GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection), m_certificate, nullptr);
        // A client that refuses the certificate makes this fail, and the reply below is skipped.
        if (tls && g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr)) {
            char request[4096];
            g_input_stream_read(g_io_stream_get_input_stream(tls), request, sizeof(request), nullptr, nullptr);
            static const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            // The size less one leaves out the literal's terminating zero, which is not part of
            // the reply.
            g_output_stream_write_all(g_io_stream_get_output_stream(tls), kReply, sizeof(kReply) - 1, nullptr,
                                      nullptr, nullptr);
            ++m_answered;
        }
        if (tls) {
            g_io_stream_close(tls, nullptr, nullptr);
            g_object_unref(tls);
        }
        g_object_unref(connection);
        g_object_unref(socket);
    }

    GTlsCertificate* m_certificate = nullptr;
    int m_listen_fd = -1;
    int m_port = 0;
    // Set by the test's thread and read by the serving one, hence atomic.
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

// Returning TRUE accepts the certificate in spite of its errors. It is connected to the probe
// message alone, so the client under test still does its own check.
gboolean accept_any_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags, gpointer) { return TRUE; }

TEST(Tls, UntrustedCertificateIsRefused) {
    TempDir folder("velto-tls");
    ASSERT_TRUE(folder.Made());
    const std::string key = folder.File("key.pem");
    const std::string cert = folder.File("cert.pem");
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                                " >/dev/null 2>&1";
    if (system(command.c_str()) != 0) GTEST_SKIP() << "openssl is needed to make a test certificate";
    GTlsCertificate* certificate = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), nullptr);
    ASSERT_NE(certificate, nullptr);
    SelfSignedTlsServer server;
    ASSERT_TRUE(server.Start(certificate));
    g_object_unref(certificate);

    // The server itself works: a client that accepts any certificate is answered.
    SoupSession* session = soup_session_new();
    SoupMessage* probe = soup_message_new("GET", server.Url().c_str());
    g_signal_connect(probe, "accept-certificate", G_CALLBACK(accept_any_certificate), nullptr);
    GBytes* body = soup_session_send_and_read(session, probe, nullptr, nullptr);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(soup_message_get_status(probe), 200u);
    g_bytes_unref(body);
    g_object_unref(probe);
    g_object_unref(session);
    ASSERT_EQ(server.Answered(), 1);

    uint32_t status = 0;
    // A marker rather than an empty buffer, so the check below can tell that a refused request
    // left the caller's text alone.
    char text[16] = "keep";
    uint8_t* data = nullptr;
    size_t length = 0;
    EXPECT_FALSE(http_get(server.Url().c_str(), &status, text, sizeof(text)));
    EXPECT_FALSE(http_post_json(server.Url().c_str(), R"({"sessionToken":"secret"})", &status, text, sizeof(text)));
    EXPECT_FALSE(http_get_binary(server.Url().c_str(), &status, &data, &length));
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(server.Answered(), 1);  // no request got through the refused handshakes
    server.Stop();
}

}  // namespace
