// The network monitor watch (see network_watch.h).
#include "platform/network_watch.h"

#include <gio/gio.h>

namespace {

constexpr int kMaxListeners = 4;

// UI thread only. Listeners fill the first slots; the rest are null.
NetworkBackCallback g_listeners[kMaxListeners];
bool g_was_available = true;
gulong g_handler = 0;

void notify_listeners() {
    for (NetworkBackCallback listener : g_listeners)
        if (listener) listener();
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer) {
    // Only the step from no network to a network matters: a change between
    // two working networks leaves the connections to find out themselves.
    bool came_back = available && !g_was_available;
    g_was_available = available;
    if (came_back) notify_listeners();
}

void watch_monitor() {
    if (g_handler) return;
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    g_was_available = g_network_monitor_get_network_available(monitor);
    g_handler = g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), nullptr);
}

}  // namespace

void NetworkWatch_AddListener(NetworkBackCallback callback) {
    if (!callback) return;
    for (NetworkBackCallback& slot : g_listeners)
        if (slot == callback) return;
    for (NetworkBackCallback& slot : g_listeners) {
        if (!slot) {
            slot = callback;
            watch_monitor();
            return;
        }
    }
}

void NetworkWatch_RemoveListener(NetworkBackCallback callback) {
    for (NetworkBackCallback& slot : g_listeners)
        if (slot == callback) slot = nullptr;
}

void NetworkWatch_NotifyNetworkBackForTest() { notify_listeners(); }
