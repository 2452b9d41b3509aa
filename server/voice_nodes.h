// Voice nodes: over a shared store the voice rooms are spread over the
// instances that serve voice as nodes. A node (--voice-node NAME[=HOST:PORT])
// bumps its heartbeat row in the store twice a second; every instance reads
// the rows and counts a node as live while its beat keeps changing, by its
// own clock (so the instances' clocks need not agree). A room lives on the
// live node that scores highest for it (a stable hash of node name and room
// id): rooms move only when nodes come or go, and then only those of that
// node. The voice ticket answer names the room's node. Main loop only.
#pragma once
#include <string>
#include <vector>

struct VoiceNode {
    std::string name, address;  // address: host:port as clients reach its voice port
};

// "NAME" (the address is defaultAddress) or "NAME=HOST:PORT" with an IPv4 host.
bool VoiceNodes_ParseOption(const std::string& text, const std::string& defaultAddress, VoiceNode* out,
                            std::string* error);
// The room's node among nodes; null when there is none.
const VoiceNode* VoiceNodes_Pick(const std::vector<VoiceNode>& nodes, const std::string& roomId);

// Starts the heartbeat of self (when not null) and the reading of the
// nodes; a shared store only.
void VoiceNodes_Start(const VoiceNode* self);
// Takes this instance's node out at once (its rooms move) and stops.
void VoiceNodes_Stop();
// The voice address of the room's live node; empty when no node is live
// (clients then derive the address from the backend's).
std::string VoiceNodes_AddressForRoom(const std::string& roomId);
