// A UDP proxy that stands between one client and a server on this machine
// and impairs the link the way real networks do, each direction on its own
// and reproducibly from a seed:
//   - a base delay plus normally distributed jitter, drawn for every
//     datagram (so datagrams overtake each other, as on a real path);
//   - holds: every so often (exponentially spaced) the link delivers nothing
//     for a while, then everything it held at once (Wi-Fi retries, power save);
//   - random loss, and bursty loss (a two-state Gilbert-Elliott chain).
// The proxy binds 127.0.0.1 on a free port; the first datagram that reaches
// it names the client. It ends by itself after maxSeconds.
//
//   LinkImpairment link;  link.baseDelayMs = 20;  link.jitterSdMs = 10;
//   UdpImpairmentProxy proxy(serverAddress, link, link, 7, 120);
//   ASSERT_TRUE(proxy.Start(&error)) << error;
//   Network_Connect(proxy.Url().c_str());
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct LinkImpairment {
    double baseDelayMs = 0;
    double jitterSdMs = 0;
    double holdEveryMs = 0;  // mean spacing of holds; 0: none
    double holdMinMs = 0, holdMaxMs = 0;
    double lossRate = 0;        // independent loss
    double burstLossRate = 0;   // mean loss of the Gilbert-Elliott chain; 0: none
    double burstMeanLength = 1; // mean datagrams lost in a row in its bad state
};

struct ImpairmentStats {
    uint64_t forwarded[2] = {0, 0};  // [0] client -> server, [1] server -> client
    uint64_t lost[2] = {0, 0};
    uint64_t reordered[2] = {0, 0};  // delivered before a datagram that came in earlier
};

class UdpImpairmentProxy {
public:
    UdpImpairmentProxy(const sockaddr_in& server, const LinkImpairment& toServer, const LinkImpairment& toClient,
                       uint32_t seed, int maxSeconds);
    ~UdpImpairmentProxy();
    UdpImpairmentProxy(const UdpImpairmentProxy&) = delete;
    UdpImpairmentProxy& operator=(const UdpImpairmentProxy&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    int Port() const { return m_port; }
    std::string Url() const;  // "udp://127.0.0.1:<port>"
    ImpairmentStats Stats() const;

private:
    void Run();

    sockaddr_in m_server{};
    LinkImpairment m_links[2];
    uint32_t m_seed;
    int m_maxSeconds;
    int m_clientFd = -1;  // faces the client
    int m_serverFd = -1;  // faces the server
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_statsLock;
    ImpairmentStats m_stats;
};

// "udp://host:port..." or "host:port" with a numeric IPv4 host into an address; false otherwise.
bool ParseUdpUrl(const std::string& url, sockaddr_in* out);
