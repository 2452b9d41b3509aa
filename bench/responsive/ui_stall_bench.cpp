// How long the window stops answering on a real link: the whole app in this
// process (a real GTK window) against the local service through a link that
// delays every byte and datagram by --delay-ms each way (150 by default;
// --loopback: straight to the service), driven through a scripted session as
// a person would: sign in, open three spaces, switch between them, send a
// chat message, load older messages, open the invite popup, join a voice
// room, sign out. A 5 ms main-loop watchdog records every gap between its
// ticks; a gap beyond the tick is a stall of the main thread. Reported: the
// longest stall, the 99th and 50th percentile of the gaps' overshoot, how
// long each step took, and how long a space took to show its first content
// (its rooms under it, then its chat page) against the link's round trip.
//
//   tests/support/display/run_with_display.sh build/bench/responsive/ui_stall_bench [--delay-ms 150 | --loopback]
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_processing.h"
#include "audio/opus_codec.h"
#include "core/callback_wiring.h"
#include "delay_link.h"
#include "dialog_recorder.h"
#include "gtk_test_support.h"
#include "local_service.h"
#include "service_client.h"
#include "temp_dir.h"
#include "ui/views/login_page.h"
#include "ui/model/hub_chat_state.h"
#include "ui/shell/hub_page.h"
#include "ui/kit/hub_popup.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"
#include "ui/shell/gui_shell.h"
#include "ui/views/settings_tab.h"
#include "ui/model/voice_join_state.h"
#include "voice/network.h"

namespace {

constexpr int kTickMs = 5;
constexpr int kStepTimeoutMs = 30000;

/* --- The watchdog --- */

std::vector<double> g_overshoot_ms;  // every tick's lateness
gint64 g_last_tick_us = 0;

gboolean watchdog_tick(gpointer) {
    const gint64 now = g_get_monotonic_time();
    if (g_last_tick_us) g_overshoot_ms.push_back(std::max(0.0, (now - g_last_tick_us) / 1000.0 - kTickMs));
    g_last_tick_us = now;
    return G_SOURCE_CONTINUE;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

/* --- The script --- */

struct Step {
    std::string name;
    double ms;
    double longest_stall_ms;
};
std::vector<Step> g_steps;
std::vector<std::string> g_failures;

double now_ms() { return g_get_monotonic_time() / 1000.0; }

// Runs action, then pumps until done holds; records the step.
void step(const std::string& name, const std::function<void()>& action, const std::function<bool()>& done) {
    const size_t first_tick = g_overshoot_ms.size();
    const double start = now_ms();
    action();
    if (!PumpUntil(done, kStepTimeoutMs)) g_failures.push_back(name);
    // A stall in the step's last dispatch would show only at the next tick: it is counted now.
    watchdog_tick(nullptr);
    double longest = 0;
    for (size_t i = first_tick; i < g_overshoot_ms.size(); ++i) longest = std::max(longest, g_overshoot_ms[i]);
    g_steps.push_back({name, now_ms() - start, longest});
}

void emit(GtkWidget* widget, const char* signal) {
    if (widget) g_signal_emit_by_name(widget, signal);
}

std::string visible_page() { return gtk_stack_get_visible_child_name(GTK_STACK(g_main_stack)); }

int space_index(const char* name) {
    for (int i = 0; i < g_hub_server_count; ++i) {
        if (strcmp(g_hub_servers[i].name, name) == 0) return i;
    }
    return -1;
}

// The first list row after `after` (null: from the top) with a label that reads text.
GtkWidget* row_with_text(const char* text, GtkWidget* after = nullptr) {
    bool past = after == nullptr;
    for (GtkWidget* row : ListRows(g_servers_list)) {
        if (!past) {
            past = row == after;
            continue;
        }
        for (const std::string& label : LabelTexts(row)) {
            if (label == text) return row;
        }
    }
    return nullptr;
}

// Opens a space as a click does; the first content is its rooms under it,
// then its chat page in the middle.
struct SpaceOpen {
    std::string name;
    double rooms_ms = -1;
    double chat_ms = -1;
};
std::vector<SpaceOpen> g_opens;

void open_space(const char* name) {
    SpaceOpen open{name};
    const double start = now_ms();
    step(
        std::string("open ") + name,
        [&] {
            GtkWidget* row = row_with_text(name);
            if (row) gtk_list_box_select_row(GTK_LIST_BOX(g_servers_list), GTK_LIST_BOX_ROW(row));
        },
        [&] {
            const int index = space_index(name);
            if (index < 0 || g_selected_server_index != index) return false;
            if (open.rooms_ms < 0 && g_hub_servers[index].rooms_cached && g_hub_room_count > 0 &&
                row_with_text(g_hub_rooms[0].name, row_with_text(name))) {
                open.rooms_ms = now_ms() - start;
            }
            if (open.chat_ms < 0 && !g_hub_chat_loading_history && strcmp(g_hub_chat_scope_id, g_selected_space_id) == 0 &&
                !ListRows(g_hub_chat_list).empty()) {
                open.chat_ms = now_ms() - start;
            }
            return open.rooms_ms >= 0 && open.chat_ms >= 0;
        });
    g_opens.push_back(open);
}

void run_session(const char* password, const std::string& third_space) {
    DialogRecorder dialogs;
    dialogs.AnswerWith(1);  // "Yes" to the sign-out question
    step(
        "sign in",
        [&] {
            gtk_editable_set_text(GTK_EDITABLE(g_username_entry), kLocalServiceDemoEmail);
            gtk_editable_set_text(GTK_EDITABLE(g_password_entry), password);
            emit(g_login_btn, "clicked");
        },
        [] { return visible_page() == "hub" && g_hub_server_count >= 3; });
    open_space("Velto Lounge");
    open_space("Study Group");
    open_space(third_space.c_str());
    open_space("Velto Lounge");  // switching back: from the cache
    open_space("Study Group");
    open_space("Velto Lounge");

    size_t rows_before = 0;
    step(
        "send a chat message",
        [&] {
            rows_before = ListRows(g_hub_chat_list).size();
            GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_hub_chat_input_view));
            gtk_text_buffer_set_text(buffer, "Bench message", -1);
            PressKey(g_hub_chat_input_view, GDK_KEY_Return);
        },
        [&] { return ListRows(g_hub_chat_list).size() > rows_before; });

    step(
        "load older messages",
        [&] {
            rows_before = ListRows(g_hub_chat_list).size();
            GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(g_hub_chat_scroll));
            gtk_adjustment_set_value(scroll, 0);
            g_signal_emit_by_name(scroll, "value-changed");
        },
        [&] { return !g_hub_chat_loading_history && ListRows(g_hub_chat_list).size() > rows_before; });

    step(
        "open the invite popup", [] { emit(g_hub_invite_space_code_btn, "clicked"); },
        [] { return hub_popup_open() && gtk_widget_get_mapped(hub_popup_open()); });
    if (GtkWidget* popup = hub_popup_open()) gtk_window_destroy(GTK_WINDOW(popup));

    step(
        "join a voice room",
        [] {
            GtkWidget* room = row_with_text("General", row_with_text("Velto Lounge"));
            if (room) g_signal_emit_by_name(room, "activate");
        },
        [] { return g_hub_presence_room_id[0] && !g_joining_room_transition; });

    step("sign out", [] { emit(g_logout_btn, "clicked"); }, [] { return visible_page() == "login"; });
    // Whatever the sign-out still sends goes out.
    PumpFor(500);
}

// More messages than a page holds (100), so that the chat has an older page;
// fewer than the service lets one client send in a burst.
constexpr int kSeededMessages = 105;
bool seed_messages(const LocalService& service, const TestUser& user, const std::string& space) {
    WsClient client;
    if (!client.Connect("ws://" + service.address + ":" + std::to_string(service.wsPort) + "/") ||
        !client.AuthAndJoin(user.token, space)) {
        fprintf(stderr, "ui_stall_bench: the seeding client could not join the chat\n");
        return false;
    }
    for (int i = 0; i < kSeededMessages; ++i) {
        client.Send(SessionMessage("message:send", space, user.token,
                                   ",\"text\":\"Older message " + std::to_string(i) + "\""));
        if (client.WaitFor("message:new").empty()) {
            fprintf(stderr, "ui_stall_bench: message %d of the seed was not echoed\n", i);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int delay_ms = 150;
    bool loopback = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc) delay_ms = atoi(argv[++i]);
        else if (strcmp(argv[i], "--loopback") == 0) loopback = true;
    }
    // The engine modules as the app starts them (without a sound server the
    // voice join goes on without audio).
    if (!Network_Init() || !Audio_Init() || !AudioProcessing_Init(48000, 2) || !OpusCodec_Init(48000, 2, 128000)) {
        fprintf(stderr, "ui_stall_bench: the engine modules did not start\n");
        return 1;
    }
    RegisterCoreCallbacks();
    if (!gtk_init_check()) {
        fprintf(stderr, "ui_stall_bench: no display (run it under tests/support/display/run_with_display.sh)\n");
        return 1;
    }
    TempDir data("velto-stall-bench");
    TempDir work("velto-stall-bench-work");
    setenv("APPDATA", data.Path().c_str(), 1);
    WorkingDirectoryGuard cwd(work.Path());

    LocalServiceOptions options;
    options.demo = true;
    LocalService service;
    if (!LocalService_Start(&service, options)) {
        fprintf(stderr, "ui_stall_bench: the local service did not start\n");
        return 1;
    }
    const HttpAnswer login = Http(service, "POST", "/api/auth/login",
                                  std::string("{\"email\":\"") + kLocalServiceDemoEmail + "\",\"password\":\"" +
                                      kLocalServiceDemoPassword + "\"}");
    const TestUser demo{JsonAt(login.body, "id"), JsonAt(login.body, "email"), JsonAt(login.body, "username"),
                        JsonAt(login.body, "sessionToken")};
    const std::string third = "Bench Space";
    CreateSpace(service, demo, third);
    std::string lounge;
    const HttpAnswer spaces = HttpGet(service, "/api/spaces", demo.token);
    for (int i = 0; i < JsonLength(spaces.body, ""); ++i) {
        if (JsonAt(spaces.body, std::to_string(i) + ".name") == "Velto Lounge") {
            lounge = JsonAt(spaces.body, std::to_string(i) + ".id");
        }
    }
    if (lounge.empty() || !seed_messages(service, demo, lounge)) {
        fprintf(stderr, "ui_stall_bench: could not seed the chat (space \"%s\", %s)\n", lounge.c_str(), spaces.body.c_str());
        LocalService_Stop(&service);
        return 1;
    }

    DelayLink link;
    if (!loopback && !link.Start(service.address, service.httpPort, service.wsPort, service.voicePort, delay_ms)) {
        fprintf(stderr, "ui_stall_bench: the delayed link did not start\n");
        LocalService_Stop(&service);
        return 1;
    }
    setenv("VELTO_BACKEND_URL", (loopback ? service.BackendUrl() : link.Url()).c_str(), 1);

    RunInsideApplication(
        [&] {
            g_last_tick_us = g_get_monotonic_time();
            const guint watchdog = g_timeout_add(kTickMs, watchdog_tick, nullptr);
            run_session(kLocalServiceDemoPassword, third);
            g_source_remove(watchdog);
        },
        false);
    link.Stop();
    LocalService_Stop(&service);

    const double rtt = loopback ? 0 : 2.0 * delay_ms;
    printf("\nui_stall_bench: %s, %zu watchdog ticks of %d ms\n",
           loopback ? "loopback" : ("delay " + std::to_string(delay_ms) + " ms each way").c_str(), g_overshoot_ms.size(),
           kTickMs);
    printf("  main-loop stall: longest %.1f ms, p99 %.1f ms, p50 %.1f ms; ticks later than 50 ms: %zu\n",
           percentile(g_overshoot_ms, 1.0), percentile(g_overshoot_ms, 0.99), percentile(g_overshoot_ms, 0.5),
           size_t(std::count_if(g_overshoot_ms.begin(), g_overshoot_ms.end(), [](double v) { return v > 50; })));
    printf("  %-24s %10s %14s\n", "step", "took ms", "longest stall");
    for (const Step& s : g_steps) printf("  %-24s %10.0f %14.1f\n", s.name.c_str(), s.ms, s.longest_stall_ms);
    printf("  first content of a space (rooms under it / its chat page), round trip %.0f ms, target %.0f ms:\n", rtt,
           3 * rtt + 50);
    for (const SpaceOpen& open : g_opens) {
        printf("  %-24s %8.0f / %6.0f ms\n", open.name.c_str(), open.rooms_ms, open.chat_ms);
    }
    for (const std::string& failure : g_failures) printf("  step did not finish: %s\n", failure.c_str());
    return g_failures.empty() ? 0 : 1;
}
