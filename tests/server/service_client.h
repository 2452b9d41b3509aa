// Test-side clients of the local service: blocking HTTP requests and a
// WebSocket client that collects frames, both on libsoup, plus a JSON
// reader for answers and helpers to make accounts and spaces.
#pragma once
#include "local_service.h"

#include <libsoup/soup.h>

#include <deque>
#include <string>
#include <vector>

struct HttpAnswer {
    int status = 0;
    std::string body;
    std::string contentType;
};

// The CA whose certificates the test clients trust from now on, besides the
// system's (a service started with TLS); empty: the system's alone.
void ServiceClient_TrustCa(const std::string& caFile);

HttpAnswer Http(const LocalService& service, const char* method, const std::string& path,
                const std::string& body = "", const char* contentType = "application/json");
HttpAnswer HttpGet(const LocalService& service, const std::string& path, const std::string& token);

// A value of a parsed JSON answer, by a path of keys and array indexes
// ("0.name", "messages.2.text"); empty when absent. Numbers and booleans
// come back as their JSON text.
std::string JsonAt(const std::string& json, const std::string& path);
// Number of elements of the array at path ("" is the root).
int JsonLength(const std::string& json, const std::string& path);

struct TestUser {
    std::string id, email, username, token;
};

// A strong password that passes the service's policy.
extern const char kTestPassword[];

TestUser SignUp(const LocalService& service, const std::string& email);
std::string CreateSpace(const LocalService& service, const TestUser& user, const std::string& name);
// The invitation code of a space as the user's list shows it.
std::string InviteCodeOf(const LocalService& service, const TestUser& user, const std::string& spaceId);
void JoinByCode(const LocalService& service, const TestUser& user, const std::string& code);

// The simulated Google sign-in: start, the consent page's decision
// ("approve" or "deny", with the name "Gina G"), and the client's poll.
struct GoogleStart {
    std::string requestId, authUrl;
};
GoogleStart StartGoogle(const LocalService& service);
HttpAnswer Decide(const LocalService& service, const char* decision, const std::string& id, const char* email);
HttpAnswer Poll(const LocalService& service, const std::string& id);

// A chat WebSocket client with its own main context.
class WsClient {
public:
    WsClient();
    ~WsClient();
    bool Connect(const std::string& url);
    void Send(const std::string& text);
    // The next received frame whose "type" is type (frames before it of
    // other types are kept); empty on timeout.
    std::string WaitFor(const std::string& type, int timeoutMs = 3000);
    // Pumps for the time given and returns every frame that arrived.
    std::vector<std::string> Drain(int ms);
    bool IsOpen() const;
    // Waits up to timeoutMs for the server to close the socket.
    bool WaitClosed(int timeoutMs);
    // auth, then chat:join for the space; true when both were acknowledged.
    bool AuthAndJoin(const std::string& token, const std::string& spaceId);

private:
    static void OnConnected(GObject* source, GAsyncResult* result, gpointer data);
    static void OnMessage(SoupWebsocketConnection*, gint, GBytes* message, gpointer data);
    void Pump(int ms);
    GMainContext* context_;
    SoupSession* session_ = nullptr;
    SoupWebsocketConnection* ws_ = nullptr;
    bool connectDone_ = false;
    std::deque<std::string> frames_;
};

std::string SessionMessage(const char* type, const std::string& spaceId, const std::string& token,
                           const std::string& extra = "");

#include <gtest/gtest.h>

// The store under the service of a test.
enum class StoreKind { Sqlite, Postgres };
std::string StoreKindName(const ::testing::TestParamInfo<StoreKind>& info);
inline void PrintTo(StoreKind kind, std::ostream* out) { *out << (kind == StoreKind::Sqlite ? "SQLite" : "PostgreSQL"); }

// One service per test, on a fresh data folder (and, on PostgreSQL, a fresh
// database of the fixture's own server).
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrepareStore(&options_)) return;
        ASSERT_TRUE(LocalService_Start(&service_, options_));
    }
    void TearDown() override { LocalService_Stop(&service_); }
    virtual StoreKind Store() const { return StoreKind::Sqlite; }
    // Points options at a fresh database of the test's store; false when the
    // test is skipped (PostgreSQL not installed) or failed.
    bool PrepareStore(LocalServiceOptions* options);
    // False once SetUp skipped or failed: derived set-ups stop there.
    bool Started() const { return service_.pid > 0; }
    std::string WsUrl() const { return "ws://" + service_.address + ":" + std::to_string(service_.wsPort) + "/"; }
    LocalServiceOptions options_;
    LocalService service_;
};

// The same tests on both stores: the fixture is OnBothStores<Base>, its
// tests are TEST_P, and VELTO_ON_BOTH_STORES(Fixture) runs them on each.
template <class Base>
class OnBothStores : public Base, public ::testing::WithParamInterface<StoreKind> {
protected:
    StoreKind Store() const override { return this->GetParam(); }
};
#define VELTO_ON_BOTH_STORES(Fixture)                                                                  \
    INSTANTIATE_TEST_SUITE_P(Stores, Fixture, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres), \
                             StoreKindName)

// A space with its admin and one member who joined by code.
class SpaceTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (!Started()) return;
        admin_ = SignUp(service_, "admin@example.com");
        member_ = SignUp(service_, "member@example.com");
        spaceId_ = CreateSpace(service_, admin_, "Shared");
        JoinByCode(service_, member_, InviteCodeOf(service_, admin_, spaceId_));
    }
    TestUser admin_, member_;
    std::string spaceId_;
};
