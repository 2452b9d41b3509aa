// A slow link between the app and the local service, for the tests and the
// bench that measure how the window copes with a real network: it listens
// on a loopback address of its own (127.0.0.X) on the service's three ports
// and forwards everything to the service with a fixed delay each way, TCP
// (the REST calls and the chat socket, byte by byte as they come) and UDP
// (the voice datagrams). Pointing the app at Url() puts the whole service
// behind the delay, as the app derives the chat and voice endpoints from the
// backend's host.
//
//   DelayLink link;
//   ASSERT_TRUE(link.Start(service.address, service.httpPort, service.wsPort, service.voicePort, 150));
//   setenv("VELTO_BACKEND_URL", link.Url().c_str(), 1);
#pragma once
#include <atomic>
#include <string>
#include <thread>

class DelayLink {
public:
    DelayLink() = default;
    ~DelayLink() { Stop(); }
    DelayLink(const DelayLink&) = delete;
    DelayLink& operator=(const DelayLink&) = delete;

    // The app's side listens on the http, chat and voice ports of a free
    // loopback address (the app's chat and voice ports are 3603 and 3602);
    // delay_ms is added in each direction.
    bool Start(const std::string& service_address, int http_port, int chat_port, int voice_port, int delay_ms);
    void Stop();
    std::string Address() const { return m_address; }
    std::string Url() const;  // "http://<address>:<http port>"
    // TCP connections the app opened to the REST port so far.
    int HttpConnections() const { return m_http_connections.load(); }

private:
    void Run();

    std::string m_address;
    std::string m_service_address;
    int m_ports[3] = {0, 0, 0};      // http, chat, voice on the app's side
    int m_targets[3] = {0, 0, 0};    // the same on the service
    int m_listen[2] = {-1, -1};      // http, chat
    int m_voice = -1;                // the app's side of the voice
    int m_delay_ms = 0;
    std::atomic<int> m_http_connections{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
