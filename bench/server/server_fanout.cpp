// Chat fan-out and sign-ins across instances: 200 chat clients in 20 spaces
// of ten members, against one velto-server on SQLite, one on PostgreSQL, and
// two on one PostgreSQL database with the members of every space split over
// both (so every message crosses from one instance to the other through the
// database's notices). Senders take turns at 200 messages a second in all;
// each receiver times the message from its send time stamp to its arrival.
// Then sign-ins per second from eight clients, on one instance and on two.
//
// Reports p50 / p99 / max delivery latency, the deliveries against those
// expected, and sign-ins per second. Exit status 1 when a delivery is lost
// or the two instances' p99 is above 10 ms. Password hashing runs at the
// test cost (VELTO_SERVER_FAST_KDF), so a sign-in costs its requests and
// the database, not the hash.
//
// A program, run by hand: build/bench/server/server_fanout [--messages N]
#include "postgres_server.h"
#include "raw_client.h"
#include "service_client.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSpaces = 20;
constexpr int kPerSpace = 10;
constexpr int kClients = kSpaces * kPerSpace;
constexpr int kPerSourceAddress = 25;
constexpr double kMessagesPerSecond = 200;
constexpr int kSignInThreads = 8;
constexpr double kSignInSeconds = 3;
constexpr double kTargetP99Ms = 10;

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

struct Setup {
    const char* name;
    bool postgres;
    int instances;
};

struct Instances {
    std::vector<LocalService> services;
    ~Instances() {
        for (LocalService& service : services) LocalService_Stop(&service);
    }
    bool Start(const Setup& setup) {
        LocalServiceOptions options;
        if (setup.postgres) options.databaseUrl = PostgresServer_NewDatabase();
        if (setup.postgres && options.databaseUrl.empty()) return false;
        services.resize(setup.instances);
        for (LocalService& service : services)
            if (!LocalService_Start(&service, options)) return false;
        return true;
    }
};

struct Client {
    RawWsClient ws;
    TestUser user;
    std::string spaceId;
};

struct FanoutResult {
    std::vector<double> latencyMs;
    long delivered = 0, expected = 0;
};

// 200 members in 20 spaces; member i is on instance i % count.
bool ConnectClients(const Instances& instances, std::vector<std::unique_ptr<Client>>* clients) {
    const LocalService& first = instances.services[0];
    std::vector<std::string> spaces;
    for (int i = 0; i < kClients; i++) {
        auto client = std::make_unique<Client>();
        client->user = SignUp(first, "member" + std::to_string(i) + "@example.com");
        int space = i / kPerSpace;
        if (i % kPerSpace == 0) spaces.push_back(CreateSpace(first, client->user, "Space " + std::to_string(space)));
        else JoinByCode(first, client->user, InviteCodeOf(first, (*clients)[space * kPerSpace]->user, spaces[space]));
        client->spaceId = spaces[space];
        clients->push_back(std::move(client));
    }
    for (int i = 0; i < kClients; i++) {
        Client& client = *(*clients)[i];
        const LocalService& service = instances.services[i % instances.services.size()];
        std::string source = "127.0.8." + std::to_string(1 + i / kPerSourceAddress);
        if (!client.ws.Connect(service, service.wsPort, "/", source)) return false;
        client.ws.SendText("{\"type\":\"auth\",\"sessionToken\":\"" + client.user.token + "\"}");
        client.ws.SendText(SessionMessage("chat:join", client.spaceId, client.user.token));
        if (client.ws.WaitForType("chat:joined").empty()) return false;
    }
    return true;
}

FanoutResult RunFanout(std::vector<std::unique_ptr<Client>>& clients, int messages) {
    FanoutResult result;
    std::vector<pollfd> watches;
    for (auto& client : clients) watches.push_back({client->ws.Fd(), POLLIN, 0});
    auto next = Clock::now();
    int sent = 0;
    // Long enough after the last send for every delivery to arrive.
    auto end = Clock::time_point::max();
    while (Clock::now() < end) {
        if (sent < messages && Clock::now() >= next) {
            // Turns go round the spaces, and round the members in each.
            Client& sender = *clients[(sent % kSpaces) * kPerSpace + (sent / kSpaces) % kPerSpace];
            sender.ws.SendText(SessionMessage("message:send", sender.spaceId, sender.user.token,
                                              ",\"text\":\"t=" + std::to_string(NowUs()) + "\""));
            sent++;
            next += std::chrono::microseconds(static_cast<int64_t>(1e6 / kMessagesPerSecond));
            if (sent == messages) end = Clock::now() + std::chrono::seconds(2);
        }
        poll(watches.data(), watches.size(), 1);
        for (size_t i = 0; i < watches.size(); i++) {
            if (!(watches[i].revents & POLLIN)) continue;
            uint8_t opcode = 0;
            std::string payload;
            while (clients[i]->ws.ReadFrame(&opcode, &payload, 0)) {
                size_t at = payload.find("\"text\":\"t=");
                if (payload.rfind("{\"type\":\"message:new\"", 0) != 0 || at == std::string::npos) continue;
                result.latencyMs.push_back(static_cast<double>(NowUs() - std::atoll(payload.c_str() + at + 10)) / 1000.0);
                result.delivered++;
            }
        }
    }
    result.expected = static_cast<long>(messages) * kPerSpace;
    return result;
}

// Sign-ins per second from kSignInThreads clients, each on a kept-alive
// connection of its own (from an address of its own) to instance t % count.
double SignInsPerSecond(const Instances& instances) {
    std::vector<TestUser> users;
    for (int t = 0; t < kSignInThreads; t++)
        users.push_back(SignUp(instances.services[0], "signin" + std::to_string(t) + "@example.com"));
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(kSignInSeconds * 1000));
    for (int t = 0; t < kSignInThreads; t++) {
        threads.emplace_back([&, t] {
            const LocalService& service = instances.services[t % instances.services.size()];
            int fd = ConnectTcp(service, service.httpPort, "127.0.9." + std::to_string(t + 1));
            std::string request = HttpRequestText("POST", "/api/auth/login",
                                                  "{\"email\":\"" + users[t].email + "\",\"password\":\"" +
                                                      kTestPassword + "\"}");
            while (fd >= 0 && Clock::now() < until) {
                if (!SendAll(fd, request) || HttpStatusOf(ReadHttpAnswer(fd, 5000)) != 200) {
                    failed = true;
                    break;
                }
                done++;
            }
            if (fd >= 0) close(fd);
        });
    }
    for (std::thread& thread : threads) thread.join();
    if (failed) std::fprintf(stderr, "a sign-in failed\n");
    return static_cast<double>(done) / kSignInSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 2000;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--messages") == 0) messages = std::max(20, std::atoi(argv[i + 1]));
    std::string why;
    bool postgres = PostgresServer_Available(&why);
    if (!postgres) std::printf("PostgreSQL setups left out: %s\n", why.c_str());

    const Setup setups[] = {
        {"SQLite, one instance", false, 1},
        {"PostgreSQL, one instance", true, 1},
        {"PostgreSQL, two instances", true, 2},
    };
    bool held = true;
    std::printf("fan-out: %d clients in %d spaces, %d messages at %.0f a second\n", kClients, kSpaces, messages,
                kMessagesPerSecond);
    for (const Setup& setup : setups) {
        if (setup.postgres && !postgres) continue;
        Instances instances;
        std::vector<std::unique_ptr<Client>> clients;
        if (!instances.Start(setup) || !ConnectClients(instances, &clients)) {
            std::fprintf(stderr, "%s: the setup did not start\n", setup.name);
            return 2;
        }
        FanoutResult fanout = RunFanout(clients, messages);
        double signIns = SignInsPerSecond(instances);
        double p99 = Percentile(fanout.latencyMs, 0.99);
        std::printf("%-26s delivery p50 %.2f ms, p99 %.2f ms, max %.2f ms; %ld of %ld delivered; %.0f sign-ins/s\n",
                    setup.name, Percentile(fanout.latencyMs, 0.5), p99, Percentile(fanout.latencyMs, 1.0),
                    fanout.delivered, fanout.expected, signIns);
        if (fanout.delivered != fanout.expected) held = false;
        if (setup.instances == 2 && p99 > kTargetP99Ms) held = false;
    }
    return held ? 0 : 1;
}
