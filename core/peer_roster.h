// The other participants of the voice room, kept from the voice server's
// join, departure and speaking notices. UI thread only.
#pragma once
#include <cstddef>

#include "core/peer.h"

extern Peer g_peerList[kMaxPeers];
extern int g_peerCount;

bool IsLocalUsername(const char* name);
bool JsonExtractString(const char* json, const char* key, char* out, size_t outSize);
Peer* FindPeerById(const char* id);
Peer* FindPeerByUsername(const char* name);
void AddOrUpdatePeer(const char* id, const char* username);
void RemovePeerByIdOrUsername(const char* id, const char* username);
void SyncPeersFromExistingPeers(const char* json);
void AddPeerToList(const char* username);
void RemovePeerFromList(const char* username);
void ClearPeerList();
