// A UDP relay between one client and a server on this machine that keeps a
// copy of every datagram it passes, as a listener on the path would see
// them, and can put datagrams of its own on the path: a replay, a tampered
// or a cut copy of what it saw. It binds 127.0.0.1 on a free port; the first
// datagram that reaches it names the client.
//
//   UdpRelay relay(serverAddress);
//   ASSERT_TRUE(relay.Start(&error)) << error;
//   Network_Connect(relay.Url().c_str());
//   for (const RelayedDatagram& d : relay.Captured()) ...
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RelayedDatagram {
    bool toClient = false;  // server -> client; else client -> server
    std::vector<uint8_t> bytes;
};

class UdpRelay {
public:
    explicit UdpRelay(const sockaddr_in& server);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    std::string Url() const;  // "udp://127.0.0.1:<port>"
    std::vector<RelayedDatagram> Captured() const;
    // Sends bytes on to the client as from the server, or on to the server as
    // from the client (false before the client is known).
    bool Inject(bool toClient, const std::vector<uint8_t>& bytes);

private:
    void Run();

    sockaddr_in m_server{};
    sockaddr_in m_client{};
    bool m_clientKnown = false;  // guarded by m_lock
    int m_clientFd = -1;         // faces the client
    int m_serverFd = -1;         // faces the server
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<RelayedDatagram> m_captured;
};
