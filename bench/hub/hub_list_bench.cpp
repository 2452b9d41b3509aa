// Cost of one rebuild of the hub's space list (refresh_hub_server_list) in a
// real, styled window: 32 spaces, three of them opened with 10 rooms, a
// 10-person voice room under one room, every thumbnail already decoded.
// Target: a median of at most 5 ms per rebuild. Run it as
//   tests/support/display/run_with_display.sh build/bench/hub/hub_list_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "backend/auth_api.h"
#include "hub_bench_support.h"
#include "backend/endpoints.h"
#include "platform/text.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_thumbnails_state.h"
#include "ui/model/space_users_state.h"
#include "ui/shell/gui_shell.h"

namespace {

void FillModel() {
    FillBenchSpaces();
    Text_Copy(g_hub_presence_room_id, sizeof(g_hub_presence_room_id), "room-1-2");
    for (int p = 0; p < 10; ++p) {
        HubRoomPresence& person = g_hub_room_presence[g_hub_room_presence_count++];
        Text_Format(person.name, sizeof(person.name), "person%d", p);
        person.speaking = p % 3 == 0;
    }
}

// Every space's picture decoded beforehand, as after the first rebuild.
void DecodeThumbnails() {
    Text_Copy(g_backend_url, sizeof(g_backend_url), "http://127.0.0.1:9");
    Text_Copy(g_session_token, sizeof(g_session_token), "bench");
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 96, 96);
    gdk_pixbuf_fill(pixbuf, 0x5865f2ff);
    space_thumbnail_cache_set_release(g_object_unref);
    for (int s = 0; s < g_hub_server_count; ++s) {
        space_thumbnail_cache_store(g_hub_servers[s].space_id, SPACE_THUMBNAIL_BACKEND, "",
                                    gdk_texture_new_for_pixbuf(pixbuf));
    }
    g_object_unref(pixbuf);
}

// The rebuild itself: the old rows go, the 72 new ones are made and added.
void BM_RefreshHubServerList(benchmark::State& state) {
    for (auto _ : state) refresh_hub_server_list();
    state.counters["rows"] = static_cast<double>(g_hub_server_count + 30 + 10);
}
BENCHMARK(BM_RefreshHubServerList)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

// For comparison: the rebuild and the main loop's work until it is idle
// again (styling the new rows, and the frame that shows them when one is due).
void BM_RefreshHubServerListUntilIdle(benchmark::State& state) {
    for (auto _ : state) {
        refresh_hub_server_list();
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }
}
BENCHMARK(BM_RefreshHubServerListUntilIdle)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    GtkWidget* window = OpenHubBenchWindow("hub_list_bench");
    if (!window) return 1;
    FillModel();
    DecodeThumbnails();
    refresh_hub_server_list();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gtk_window_destroy(GTK_WINDOW(window));
    return 0;
}
