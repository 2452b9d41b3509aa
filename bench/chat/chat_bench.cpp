// The chat path's costs the user feels: a message's round trip from
// chat_ws_send_space_message on one client to the row shown on another,
// through the local service on loopback (median and 99th percentile): to
// the row of a headless client's chat state, and to the row entering the
// chat list of a whole app instance's window; opening a space whose newest
// page holds 100 messages in that window; and applying a first history page
// of 100 messages to the hub chat state.
//
//   build/bench/chat/chat_bench
//
// The hub log lines the requests print on standard output are kept out of
// the report.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat_requests.h"
#include "chat/chat_ws.h"
#include "app_instance.h"
#include "chat_peer.h"
#include "chat_test_support.h"
#include "service_client.h"
#include "temp_dir.h"
#include "ui/model/hub_chat_state.h"

namespace {

/* --- Round trip between two clients --- */

constexpr const char* kPagedSpaces[] = {"Pages A", "Pages B"};

// 100 messages of ordinary length, some with escapes and letters beyond ASCII.
bool PostHundredMessages(const std::string& url, const TestUser& user, const std::string& space) {
    WsClient client;
    if (!client.Connect(url) || !client.AuthAndJoin(user.token, space)) return false;
    for (int i = 0; i < 100; ++i) {
        client.Send(SessionMessage("message:send", space, user.token,
                                   ",\"text\":\"Message " + std::to_string(i) +
                                       R"(: see you at 8 in the \"Gaming\" room, caf\u00e9 after \u2014 ñandú")"));
        if (client.WaitFor("message:new").empty()) return false;
    }
    return true;
}

// The service, Alice in this process, Bob in a headless client process and
// Carol in a whole app instance (its own process, display and data folder),
// all in the same space's chat; Carol also belongs to two spaces of 100
// messages each.
struct TwoClients {
    LocalService service;
    TempDir work{"velto-chat-bench"};
    TempDir carolData{"velto-chat-bench-carol"}, carolWork{"velto-chat-bench-carol-work"};
    ChatPeer bob;
    ChatPeer carol;
    std::string space;
    bool ready = false;

    TwoClients() {
        if (!work.Made() || !LocalService_Start(&service)) return;
        TestUser alice = SignUp(service, "alice@example.com");
        TestUser bobUser = SignUp(service, "bob@example.com");
        TestUser carolUser = SignUp(service, "carol@example.com");
        space = CreateSpace(service, alice, "Bench");
        JoinByCode(service, bobUser, InviteCodeOf(service, alice, space));
        JoinByCode(service, carolUser, InviteCodeOf(service, alice, space));
        std::string url = "ws://" + service.address + ":" + std::to_string(service.wsPort) + "/";
        if (chdir(work.Path().c_str()) != 0 || !bob.Start(work.Path())) return;
        if (bob.Ask({"signin", url, bobUser.token, bobUser.id, bobUser.username, ""}).size() != 2) return;
        if (bob.Ask({"open", space}) != std::vector<std::string>{"open", "1"}) return;
        for (const char* name : kPagedSpaces) {
            const std::string paged = CreateSpace(service, alice, name);
            JoinByCode(service, carolUser, InviteCodeOf(service, alice, paged));
            if (!PostHundredMessages(url, alice, paged)) return;
        }
        if (!StartAppInstance(&carol, carolData.Path(), carolWork.Path(), {&service, carolUser, "", 1})) return;
        if (carol.Ask({"open", "Bench"}).size() != 3) return;
        RecordChatEvents();
        SignIn(url, alice.token, alice.id, alice.username);
        SelectSpace(space);
        chat_ws_restart_for_selected_space();
        ready = hub_chat_open_space_chat(space.c_str(), nullptr) &&
                PumpUntil([] { return !g_hub_chat_loading_history; }, 5000);
    }
    ~TwoClients() {
        chat_ws_stop();
        bob.Stop();
        carol.Stop();
        LocalService_Stop(&service);
    }
};

// Started once, for every benchmark that needs them.
TwoClients& Clients() {
    static TwoClients clients;
    return clients;
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// A row line of a peer that shows text: its monotonic time stamp in
// microseconds, or -1 when none came in 5 s. The headless client writes
// "row <source> <us> <header> <text>", the app instance "row <us> <header> <text>".
gint64 RowShownAt(ChatPeer& peer, size_t from, const std::string& text) {
    int line = peer.WaitForLine(
        [&](const std::string& candidate) {
            std::vector<std::string> fields = SplitTabs(candidate);
            return fields[0] == "row" && fields.back() == text;
        },
        5000, from);
    if (line < 0) return -1;
    std::vector<std::string> fields = SplitTabs(peer.Lines()[static_cast<size_t>(line)]);
    return std::stoll(fields[fields.size() - 3]);
}

// Alice sends, the peer stamps each row with the same monotonic clock as it shows it.
void MeasureRoundTrips(benchmark::State& state, ChatPeer TwoClients::*peerOf, const char* label) {
    TwoClients& clients = Clients();
    if (!clients.ready) {
        state.SkipWithError("the service or a client did not start");
        return;
    }
    ChatPeer& peer = clients.*peerOf;
    ChatPeer& other = &peer == &clients.bob ? clients.carol : clients.bob;
    std::vector<double> milliseconds;
    int sent = 0;
    for (auto _ : state) {
        std::string text = std::string(label) + " round trip " + std::to_string(sent++);
        size_t from = peer.Lines().size();
        gint64 start = g_get_monotonic_time();
        if (!chat_ws_send_space_message(clients.space.c_str(), text.c_str())) {
            state.SkipWithError("send failed");
            break;
        }
        gint64 shown = RowShownAt(peer, from, text);
        if (shown < 0) {
            state.SkipWithError("the message did not arrive");
            break;
        }
        double elapsed = static_cast<double>(shown - start) / 1000.0;
        milliseconds.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
        // Below the service's 60 requests per second; the echo is taken off
        // the main loop, and what the other peer printed off its pipe.
        PumpFor(25);
        other.WaitForLine([](const std::string&) { return false; }, 0);
    }
    if (milliseconds.empty()) return;
    state.counters["median_ms"] = Percentile(milliseconds, 0.5);
    state.counters["p99_ms"] = Percentile(milliseconds, 0.99);
}

void BM_MessageRoundTrip(benchmark::State& state) { MeasureRoundTrips(state, &TwoClients::bob, "state"); }
BENCHMARK(BM_MessageRoundTrip)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_MessageRoundTripToWindow(benchmark::State& state) { MeasureRoundTrips(state, &TwoClients::carol, "window"); }
BENCHMARK(BM_MessageRoundTripToWindow)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

/* --- Opening a space in the window --- */

// From the click on a space to its newest page of 100 messages drawn in the
// list: the request, the service's answer, the rows, and the frame that lays
// them out and paints them.
void BM_OpenSpaceWith100MessagesInWindow(benchmark::State& state) {
    TwoClients& clients = Clients();
    if (!clients.ready) {
        state.SkipWithError("the service or a client did not start");
        return;
    }
    std::vector<double> milliseconds;
    int opened = 0;
    for (auto _ : state) {
        const char* name = kPagedSpaces[opened++ % 2];  // each time a switch: the newest page is loaded
        gint64 start = g_get_monotonic_time();
        std::vector<std::string> reply = clients.carol.Ask({"open", name});
        double elapsed = static_cast<double>(g_get_monotonic_time() - start) / 1000.0;
        if (reply != std::vector<std::string>{"open", name, "100"}) {
            state.SkipWithError("the space's page did not fill the list");
            break;
        }
        milliseconds.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
        PumpFor(25);
    }
    if (milliseconds.empty()) return;
    state.counters["median_ms"] = Percentile(milliseconds, 0.5);
    state.counters["p99_ms"] = Percentile(milliseconds, 0.99);
}
BENCHMARK(BM_OpenSpaceWith100MessagesInWindow)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

/* --- Applying a first history page --- */

// A page as the service writes it: 100 messages of ordinary length, some
// with escapes and letters beyond ASCII.
std::string HundredMessagePage() {
    std::string page = R"({"type":"messages:history","spaceId":"spc_0123456789abcdef","roomId":"","hasMore":true,)"
                       R"("nextBefore":"901","messages":[)";
    for (int i = 0; i < 100; ++i) {
        if (i) page += ",";
        page += R"({"id":")" + std::to_string(901 + i) + R"(","spaceId":"spc_0123456789abcdef","roomId":"",)"
                R"("senderUserId":"usr_0123456789abcdef","senderDisplayName":"member)" + std::to_string(i % 7) +
                R"(","createdAt":"2026-05-06T07:)" + std::to_string(10 + i % 50) + R"(:09.123Z",)"
                R"("text":"Message )" + std::to_string(i) +
                R"(: see you at 8 in the \"Gaming\" room, caf\u00e9 after \u2014 ñandú )" + std::string(40, 'x') +
                "\"}";
    }
    return page + "]}";
}

void BM_ApplyFirstHistoryPage100(benchmark::State& state) {
    const std::string page = HundredMessagePage();
    hub_chat_set_space_scope("spc_0123456789abcdef");
    HubChatRowsChange change;
    for (auto _ : state) {
        apply_chat_history_payload(page.c_str(), false, &change);
        benchmark::DoNotOptimize(change);
    }
    if (hub_chat_row_count() != 100) state.SkipWithError("the page did not give 100 rows");
    state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_ApplyFirstHistoryPage100)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The report goes to the original standard output; the hub log's echo to nowhere.
    int report = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    std::ofstream out("/dev/fd/" + std::to_string(report));
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
