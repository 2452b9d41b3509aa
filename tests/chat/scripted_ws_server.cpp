// Scripted WebSocket server for the chat connection's hostile-server tests.
#include "scripted_ws_server.h"

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <strings.h>

#include "loopback_socket.h"

namespace {

// A timeout and a poll error both give false, so callers simply loop and check their deadline. A
// hang-up also counts as readable; the recv that follows then returns 0 and reveals it.
bool wait_readable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, timeout_ms) > 0;
}

// Computes the reply a WebSocket client checks in the handshake: the key joined to the protocol's
// fixed GUID, hashed with SHA-1 and encoded in base64. The client refuses the upgrade if this
// differs.
std::string accept_key(const std::string& key) {
    std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha1, reinterpret_cast<const guchar*>(joined.data()), static_cast<gssize>(joined.size()));
    guint8 digest[20];
    gsize length = sizeof(digest);
    g_checksum_get_digest(sha1, digest, &length);
    g_checksum_free(sha1);
    // GLib allocates the encoded text, so it is copied into a string and then freed with g_free.
    gchar* encoded = g_base64_encode(digest, length);
    std::string result = encoded;
    g_free(encoded);
    return result;
}

}  // namespace

/* --- Connection --- */

bool ScriptedWsConnection::Fill(size_t bytes, int timeoutMs) {
    // The byte count asked for is the total wanted in m_input, not an amount to add. If enough is
    // already buffered, the call succeeds even after the peer has closed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (m_input.size() < bytes) {
        if (m_closed || m_server->Stopping() || std::chrono::steady_clock::now() >= deadline) return false;
        // Waiting in slices of 20 ms lets a long timeout still notice Stop quickly.
        if (!wait_readable(m_fd, 20)) continue;
        ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_input.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool ScriptedWsConnection::Upgrade() {
    size_t end;
    while ((end = m_input.find("\r\n\r\n")) == std::string::npos) {
        // Asking for one byte more than is buffered means waiting for whatever comes next. The 5
        // seconds start again with each round.
        if (!Fill(m_input.size() + 1, 5000)) return false;
    }
    std::string head = m_input.substr(0, end);
    // Only the head is removed. A client may send its first frame right behind it, and those bytes
    // must stay for ReadText.
    m_input.erase(0, end + 4);
    std::string key;
    for (size_t at = 0; at < head.size();) {
        size_t line_end = head.find("\r\n", at);
        if (line_end == std::string::npos) line_end = head.size();
        std::string line = head.substr(at, line_end - at);
        // Header names ignore case, so the comparison does too; 18 is the length of the name with
        // its colon.
        if (strncasecmp(line.c_str(), "Sec-WebSocket-Key:", 18) == 0) {
            key = line.substr(18);
            key.erase(0, key.find_first_not_of(' '));
        }
        at = line_end + 2;
    }
    SendRaw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
            accept_key(key) + "\r\n\r\n");
    return !key.empty();
}

bool ScriptedWsConnection::ReadText(std::string* text, int timeoutMs) {
    for (;;) {
        // Nothing is removed from m_input until a whole frame is there, so a timeout halfway loses
        // no bytes and a later call starts again at the same frame. The timeout applies to each
        // wait, not to the whole call.
        if (!Fill(2, timeoutMs)) return false;
        uint8_t opcode = static_cast<uint8_t>(m_input[0]) & 0x0F;
        bool masked = (static_cast<uint8_t>(m_input[1]) & 0x80) != 0;
        uint64_t length = static_cast<uint8_t>(m_input[1]) & 0x7F;
        size_t header = 2;
        if (length == 126 || length == 127) {
            size_t bytes = length == 126 ? 2 : 8;
            if (!Fill(2 + bytes, timeoutMs)) return false;
            // The marker value is replaced by the big-endian number after it. For 300 the bytes
            // are 126, 1, 44, and (1 << 8) | 44 gives 300.
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<uint8_t>(m_input[2 + i]);
            header += bytes;
        }
        size_t mask_at = header;
        if (masked) header += 4;
        if (!Fill(header + length, timeoutMs)) return false;
        std::string payload = m_input.substr(header, length);
        if (masked) {
            // Client frames are masked with a four-byte key that repeats over the payload; a
            // second XOR restores the text.
            for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= m_input[mask_at + i % 4];
        }
        // The frame is removed before its opcode is looked at, so skipped frames cannot be read
        // twice.
        m_input.erase(0, header + length);
        if (opcode == 0x8) {
            m_closed = true;
            return false;
        }
        if (opcode != 0x1) continue;  // pings, binary
        m_server->Record(payload);
        if (text) *text = payload;
        return true;
    }
}

// Looks for the raw text "type":"..." without blanks around the colon. Frames passed over on the
// way are consumed but still recorded, and each one starts the timeout again.
bool ScriptedWsConnection::ReadType(const std::string& type, std::string* text, int timeoutMs) {
    std::string frame;
    std::string wanted = "\"type\":\"" + type + "\"";
    while (ReadText(&frame, timeoutMs)) {
        if (frame.find(wanted) != std::string::npos) {
            if (text) *text = frame;
            return true;
        }
    }
    return false;
}

// The first byte is sent as given, so callers choose the final bit and the opcode. Server frames
// carry no mask. Lengths up to 125 fit in one byte, up to 65535 take 126 and two bytes, and from
// 65536 on 127 and eight bytes.
void ScriptedWsConnection::SendFrame(uint8_t first_byte, const std::string& payload) {
    std::string frame(1, static_cast<char>(first_byte));
    size_t length = payload.size();
    if (length < 126) {
        frame.push_back(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        frame.push_back(126);
        frame.push_back(static_cast<char>(length >> 8));
        frame.push_back(static_cast<char>(length & 0xFF));
    } else {
        frame.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    SendRaw(frame + payload);
}

void ScriptedWsConnection::SendText(const std::string& text) { SendFrame(0x81, text); }

void ScriptedWsConnection::SendBinary(const std::string& bytes) { SendFrame(0x82, bytes); }

void ScriptedWsConnection::SendFragmented(const std::string& text, size_t pieces) {
    // Rounds up, so 10 bytes in 3 pieces go out as 4, 4 and 2 with first bytes 0x01, 0x00 and
    // 0x80. The number of pieces must not be zero, and short texts may need fewer frames than
    // asked.
    size_t step = (text.size() + pieces - 1) / pieces;
    for (size_t at = 0, i = 0; at < text.size(); at += step, ++i) {
        bool last = at + step >= text.size();
        uint8_t opcode = i == 0 ? 0x1 : 0x0;
        SendFrame(static_cast<uint8_t>((last ? 0x80 : 0x00) | opcode), text.substr(at, step));
    }
}

// Announces a length and then sends only the bytes given, leaving the client waiting for the rest.
// The length must fit in 16 bits.
void ScriptedWsConnection::SendHeaderOnly(size_t length, const std::string& some_bytes) {
    std::string frame = "\x81";
    frame.push_back(126);
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xFF));
    SendRaw(frame + some_bytes);
}

void ScriptedWsConnection::SendRaw(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a signal that would end the test program.
        ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void ScriptedWsConnection::SendClose(uint16_t code) {
    std::string payload;
    // The code goes high byte first: 1000 becomes 0x03, 0xE8.
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    SendFrame(0x88, payload);
}

// Shuts the socket down without closing it. The descriptor belongs to the server, which closes it
// in Stop.
void ScriptedWsConnection::Drop() { shutdown(m_fd, SHUT_RDWR); }

// Keeps the connection open while still reading, so client frames go on being recorded until the
// client leaves or the server stops.
void ScriptedWsConnection::Hold() {
    while (!m_closed && !m_server->Stopping()) ReadText(nullptr, 100);
}

// Either a close frame or the end of the stream counts as gone, since both set m_closed.
bool ScriptedWsConnection::WaitClientGone(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_closed && std::chrono::steady_clock::now() < deadline && !m_server->Stopping()) ReadText(nullptr, 20);
    return m_closed;
}

// Throws the bytes away unparsed, so a client's close frame gets no attention and only the end of
// the stream or an error returns early. Nothing is recorded.
void ScriptedWsConnection::IgnoreUntilEof(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline && !m_server->Stopping()) {
        if (!wait_readable(m_fd, 20)) continue;
        if (recv(m_fd, buffer, sizeof(buffer), 0) <= 0) return;
    }
}

/* --- Server --- */

ScriptedWsServer::~ScriptedWsServer() { Stop(); }

bool ScriptedWsServer::Start(Script script) {
    // Stored before the acceptor starts, because connection threads call it. Several may run it at
    // once, so state a script shares between connections needs its own locking.
    m_script = std::move(script);
    m_listenFd = OpenLoopbackSocket(SOCK_STREAM, &m_port, 16);
    if (m_listenFd < 0) return false;
    m_acceptor = std::thread([this] { Serve(); });
    return true;
}

void ScriptedWsServer::Stop() {
    if (m_listenFd < 0) return;
    m_stopping = true;
    // Once the acceptor has ended, no more descriptors or threads can be added, which is why the
    // later loops may run without the lock.
    if (m_acceptor.joinable()) m_acceptor.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Wakes scripts that are blocked on their sockets. The lock ends with this block because a
        // script may still need it in Record, and joining while holding it would deadlock.
        for (int fd : m_fds) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& thread : m_threads) thread.join();
    // Closed only after the joins, so no script can use a descriptor number that has been given to
    // something else.
    for (int fd : m_fds) close(fd);
    close(m_listenFd);
    m_listenFd = -1;
}

std::string ScriptedWsServer::Url() const { return "ws://127.0.0.1:" + std::to_string(m_port) + "/"; }

std::vector<std::string> ScriptedWsServer::Received() const {
    // Returns a copy taken under the lock, so a test can look at it while scripts go on recording.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void ScriptedWsServer::Record(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(text);
}

void ScriptedWsServer::Serve() {
    while (!m_stopping) {
        if (!wait_readable(m_listenFd, 20)) continue;
        int fd = accept(m_listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        int index = m_connections++;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fds.push_back(fd);
        // The descriptor and index are captured by value because they end with this loop round,
        // while the thread lives on until Stop joins it.
        m_threads.emplace_back([this, fd, index] {
            ScriptedWsConnection connection(this, fd, index);
            m_script(connection);
            shutdown(fd, SHUT_RDWR);  // the end of a script drops the connection
        });
    }
}
