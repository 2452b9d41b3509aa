// Voice peer roster (placeholder until the voice path lands).
#include "core/peer_roster.h"

Peer g_peerList[kMaxPeers];
int g_peerCount;

bool IsLocalUsername(const char*) { return false; }
bool JsonExtractString(const char*, const char*, char* out, size_t outSize) {
    if (out && outSize) out[0] = '\0';
    return false;
}
Peer* FindPeerById(const char*) { return nullptr; }
Peer* FindPeerByUsername(const char*) { return nullptr; }
void AddOrUpdatePeer(const char*, const char*) {}
void RemovePeerByIdOrUsername(const char*, const char*) {}
void SyncPeersFromExistingPeers(const char*) {}
void AddPeerToList(const char*) {}
void RemovePeerFromList(const char*) {}
void ClearPeerList() { g_peerCount = 0; }
