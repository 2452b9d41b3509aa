// Requests per second of the local service over loopback, one client at a
// time: sign-in, the space list, a chat history page, a chat round trip,
// and the three in a row as an app start does them. Password hashing runs
// at the test cost here; BM_PasswordHashInteractive shows what the default
// setting adds to each sign-in.
#include "service_client.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

namespace {

// One signed-up user with one HTTP session and one chat connection, shared by the service
// benchmarks. Every call blocks until its answer, so requests never overlap.
struct BenchService {
    LocalService service;
    TestUser user;
    std::string spaceId;
    SoupSession* session = nullptr;
    WsClient chat;

    BenchService() {
        if (!LocalService_Start(&service)) abort();
        session = soup_session_new();
        user = SignUp(service, "bench@example.com");
        // Each pass overwrites spaceId, so the chat joins the last space, "Space 9", and the
        // history goes there; the other nine only lengthen the space list.
        for (int i = 0; i < 10; i++) spaceId = CreateSpace(service, user, "Space " + std::to_string(i));
        if (!chat.Connect("ws://" + service.address + ":3603/") || !chat.AuthAndJoin(user.token, spaceId)) abort();
        // 300 messages are three times the 100 that HistoryPage asks for, so a page is cut from a
        // longer history.
        for (int i = 0; i < 300; i++) {
            // Paced below the per-connection request rate.
            chat.Send(SessionMessage("message:send", spaceId, user.token,
                                     ",\"text\":\"history message " + std::to_string(i) + " with some words\""));
            chat.WaitFor("message:new");
            // True at i = 24, 49, ... 299: twelve pauses, the last one after the final message.
            if (i % 25 == 24) chat.Drain(900);
        }
    }
    // The session goes before the service stops; chat, a member, is destroyed only after this body
    // has run.
    ~BenchService() {
        g_object_unref(session);
        LocalService_Stop(&service);
    }
    // One request on a kept-alive connection.
    int Request(const char* method, const std::string& path, const std::string& body) {
        SoupMessage* msg = soup_message_new(method, (service.BackendUrl() + path).c_str());
        if (!body.empty()) {
            GBytes* bytes = g_bytes_new(body.data(), body.size());
            // The message takes its own reference to the bytes, so the local one can be dropped at
            // once.
            soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
            g_bytes_unref(bytes);
        }
        // Blocks until the whole body is read, so the transfer is part of the measured time. The
        // reply is null on a transport error.
        GBytes* reply = soup_session_send_and_read(session, msg, nullptr, nullptr);
        // Read before msg is released. Without a response it is 0, so the callers' comparison with
        // 200 catches transport errors too.
        int status = static_cast<int>(soup_message_get_status(msg));
        if (reply) g_bytes_unref(reply);
        g_object_unref(msg);
        return status;
    }
    int Login() {
        return Request("POST", "/api/auth/login",
                       std::string("{\"email\":\"bench@example.com\",\"password\":\"") + kTestPassword + "\"}");
    }
    int SpaceList() { return Request("GET", "/api/spaces?sessionToken=" + user.token, ""); }
    // Succeeds on any history answer within the wait; how many messages it holds is not checked.
    bool HistoryPage() {
        chat.Send(SessionMessage("messages:history", spaceId, user.token, ",\"limit\":100"));
        return !chat.WaitFor("messages:history", 5000).empty();
    }
};

// Built on the first call and destroyed at program exit, after main has returned.
BenchService& Service() {
    static BenchService service;
    return service;
}

// The chat connection allows 60 requests per second; benchmarks that use it
// pause between batches so the limit does not become what is measured.
void RefillChatRate() { Service().chat.Drain(2100); }

// Counts one chat request per pass and pauses after the 80th, 160th and so on, with the clock
// stopped. The caller's count starts at 0 on each run, right after RefillChatRate.
void RespectChatRate(benchmark::State& state, int64_t& sent) {
    if (++sent % 80 == 0) {
        state.PauseTiming();
        Service().chat.Drain(1400);
        state.ResumeTiming();
    }
}

void BM_Login(benchmark::State& state) {
    for (auto _ : state)
        if (Service().Login() != 200) state.SkipWithError("login failed");
    state.SetItemsProcessed(state.iterations());
}
// Wall time, because this thread spends most of a request waiting for the answer.
BENCHMARK(BM_Login)->UseRealTime();

void BM_SpaceList(benchmark::State& state) {
    for (auto _ : state)
        if (Service().SpaceList() != 200) state.SkipWithError("space list failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpaceList)->UseRealTime();

void BM_HistoryPage100(benchmark::State& state) {
    RefillChatRate();
    int64_t sent = 0;
    for (auto _ : state) {
        if (!Service().HistoryPage()) {
            state.SkipWithError("no history page");
            break;
        }
        RespectChatRate(state, sent);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistoryPage100)->UseRealTime();

// The sender has joined the space itself, so its own message coming back ends the round trip.
void BM_ChatRoundTrip(benchmark::State& state) {
    RefillChatRate();
    BenchService& service = Service();
    int64_t sent = 0;
    for (auto _ : state) {
        service.chat.Send(SessionMessage("message:send", service.spaceId, service.user.token, ",\"text\":\"ping\""));
        if (service.chat.WaitFor("message:new", 5000).empty()) {
            state.SkipWithError("no echo");
            break;
        }
        RespectChatRate(state, sent);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatRoundTrip)->UseRealTime();

void BM_LoginSpacesHistory(benchmark::State& state) {
    RefillChatRate();
    BenchService& service = Service();
    int64_t sent = 0;
    for (auto _ : state) {
        // Stops at the first failing step. Login yields only a status, so the list and the history
        // use the token from sign-up.
        if (service.Login() != 200 || service.SpaceList() != 200 || !service.HistoryPage()) {
            state.SkipWithError("request failed");
            break;
        }
        RespectChatRate(state, sent);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoginSpacesHistory)->UseRealTime();

void BM_PasswordHashInteractive(benchmark::State& state) {
    // Only a negative result is a failure; 1 means the library was already initialised.
    if (sodium_init() < 0) state.SkipWithError("libsodium failed");
    char hashed[crypto_pwhash_STRBYTES];
    for (auto _ : state)
        if (crypto_pwhash_str(hashed, kTestPassword, strlen(kTestPassword), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            state.SkipWithError("out of memory");
}
// A fixed count, since each hash is slow by design.
BENCHMARK(BM_PasswordHashInteractive)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Checked before the service starts, so a mistyped flag ends the run without the long set-up.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Service();  // start and fill the service before anything is timed
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
