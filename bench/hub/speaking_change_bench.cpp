// Cost of one change of the local user's speaking state while in a voice
// room, as the 50 ms meter tick meets it (update_audio_meter): the room
// presence rebuilt, the hub list redrawn with the people under the room, and
// the users pane refreshed from the fresh members cache. Spaces and rooms as
// in hub_list_bench, 10 people in the room, and a members list of 3, 50 or
// 256 users. Target: a median of at most 10 ms per change, so that speaking
// on and off within one tick never stalls the window. Run it as
//   tests/support/display/run_with_display.sh build/bench/hub/speaking_change_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

#include "backend/auth_api.h"
#include "hub_bench_support.h"
#include "core/peer.h"
#include "platform/text.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/views/space_users.h"
#include "ui/model/space_users_state.h"
#include "ui/shell/gui_shell.h"
#include "ui/views/settings_tab.h"
#include "ui/model/voice_join_state.h"

namespace {

void FillModel() {
    FillBenchSpaces();
    Text_Copy(g_username, sizeof(g_username), "me");
    Text_Copy(g_user_id, sizeof(g_user_id), "usr-0");
}

// The room's other nine people, as the core's roster holds them.
void JoinRoomWithPeople() {
    begin_hub_room_presence("room-1-2");
    std::vector<Peer> roster(9);
    for (int p = 0; p < 9; ++p) {
        roster[p] = Peer{};
        Text_Format(roster[p].id, sizeof(roster[p].id), "%d", p + 1);
        Text_Format(roster[p].username, sizeof(roster[p].username), "person%d", p + 1);
        roster[p].speaking = p % 3 == 0;
    }
    g_is_connected = true;
    sync_hub_room_presence_from_peers(roster.data(), 9);
}

void CacheMembers(int count) {
    g_hub_space_user_count = count;
    for (int u = 0; u < count; ++u) {
        HubSpaceUser& user = g_hub_space_users[u];
        user = HubSpaceUser{};
        Text_Format(user.id, sizeof(user.id), "usr-%d", u);
        Text_Format(user.username, sizeof(user.username), u == 0 ? "me" : "member%d", u);
        Text_Format(user.email, sizeof(user.email), "member%d@velto.local", u);
    }
    Text_Copy(g_hub_space_users_space_id, sizeof(g_hub_space_users_space_id), "spc-01");
    store_current_space_users_in_cache("spc-01");  // fresh for 20 s, longer than a run
    refresh_hub_space_users_list();
}

void BM_LocalSpeakingChange(benchmark::State& state) {
    CacheMembers(static_cast<int>(state.range(0)));
    float level = 0.0f;
    for (auto _ : state) {
        level = level > 0.0f ? 0.0f : 0.5f;  // every tick a change
        GUI_UpdateAudioLevel(level);
        update_audio_meter(nullptr);
    }
    state.counters["members"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_LocalSpeakingChange)->Arg(3)->Arg(50)->Arg(256)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    GtkWidget* window = OpenHubBenchWindow("speaking_change_bench");
    if (!window) return 1;
    FillModel();
    JoinRoomWithPeople();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_is_connected = false;
    gtk_window_destroy(GTK_WINDOW(window));
    return 0;
}
