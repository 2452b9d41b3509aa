// Tells the reconnection drivers when the system's network comes back, from
// GIO's network monitor ("network-changed" with the network available after
// it was not). The callbacks run on the thread of the default main context
// (the UI thread), where the monitor delivers its signal. GLib only.
#pragma once

typedef void (*NetworkBackCallback)();

// Up to four listeners; the monitor is watched from the first one on. A
// listener added twice is called once.
void NetworkWatch_AddListener(NetworkBackCallback callback);
void NetworkWatch_RemoveListener(NetworkBackCallback callback);
// What the monitor's signal would do when the network went from
// unavailable to available: calls every listener. For the tests.
void NetworkWatch_NotifyNetworkBackForTest();
