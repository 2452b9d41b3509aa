// One participant of the voice room, as the voice server announced it.
// Shared by the core's roster and the user interface's room presence.
#pragma once

struct Peer {
    char id[64];
    char username[64];
    bool speaking;
    // Marks a service with "call-state" relays in its roster notices.
    bool muted;
    bool deafened;
};

constexpr int kMaxPeers = 32;
