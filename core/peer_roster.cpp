// The other participants of the voice room, kept from the voice server's
// notices, and the two small text scanners the core uses on those notices.
// UI thread only: network events reach it through the main loop.
#include "core/peer_roster.h"

#include <cstring>

#include "core/app_state.h"
#include "platform/text.h"
#include "ui/shell/gui_gtk.h"

// Entries 0 .. g_peerCount - 1 are valid, in order of arrival, without holes.
Peer g_peerList[kMaxPeers];
int g_peerCount;

static bool IsEmpty(const char* text) { return !text || text[0] == '\0'; }

static void NotifyPeerListChanged() { GUI_UpdatePeerList(g_peerList, g_peerCount); }

/* --- Text scanners --- */

bool IsLocalUsername(const char* name) {
    return !IsEmpty(name) && g_appState.username[0] != '\0' && strcmp(name, g_appState.username) == 0;
}

// Copies the text from start up to (not including) the next double quote into
// out, cut to outSize - 1. Returns the closing quote, or null when there is none.
static const char* CopyUntilQuote(const char* start, char* out, size_t outSize) {
    const char* end = strchr(start, '"');
    if (!end) return nullptr;
    size_t length = static_cast<size_t>(end - start);
    if (length >= outSize) length = outSize - 1;
    memcpy(out, start, length);
    out[length] = '\0';
    return end;
}

bool JsonExtractString(const char* json, const char* key, char* out, size_t outSize) {
    if (!json || !key || !out || outSize == 0) return false;
    out[0] = '\0';
    char pattern[64];
    Text_Format(pattern, sizeof(pattern), "\"%s\":\"", key);
    const char* found = strstr(json, pattern);
    if (!found) return false;
    const char* end = CopyUntilQuote(found + strlen(pattern), out, outSize);
    if (!end) {
        out[0] = '\0';
        return false;
    }
    return out[0] != '\0';
}

/* --- Roster --- */

using PeerTextField = char (Peer::*)[64];

static Peer* FindPeer(PeerTextField field, const char* value) {
    if (IsEmpty(value)) return nullptr;
    for (int i = 0; i < g_peerCount; ++i) {
        if (strcmp(g_peerList[i].*field, value) == 0) return &g_peerList[i];
    }
    return nullptr;
}

Peer* FindPeerById(const char* id) { return FindPeer(&Peer::id, id); }

Peer* FindPeerByUsername(const char* name) { return FindPeer(&Peer::username, name); }

static Peer* AppendPeer() {
    if (g_peerCount >= kMaxPeers) return nullptr;
    Peer* peer = &g_peerList[g_peerCount++];
    memset(peer, 0, sizeof(*peer));
    return peer;
}

void AddOrUpdatePeer(const char* id, const char* username) {
    if (IsEmpty(id) && IsEmpty(username)) return;
    if (IsLocalUsername(username)) return;
    Peer* peer = FindPeerById(id);
    if (!peer) peer = FindPeerByUsername(username);
    if (!peer) peer = AppendPeer();
    if (!peer) return;  // roster full: the participant is dropped
    if (!IsEmpty(id)) Text_Copy(peer->id, sizeof(peer->id), id);
    if (!IsEmpty(username)) Text_Copy(peer->username, sizeof(peer->username), username);
}

static void RemovePeerAt(int index) {
    memmove(&g_peerList[index], &g_peerList[index + 1], sizeof(Peer) * static_cast<size_t>(g_peerCount - index - 1));
    --g_peerCount;
}

void RemovePeerByIdOrUsername(const char* id, const char* username) {
    for (int i = 0; i < g_peerCount; ++i) {
        const Peer& peer = g_peerList[i];
        bool idMatches = !IsEmpty(id) && strcmp(peer.id, id) == 0;
        bool nameMatches = !IsEmpty(username) && strcmp(peer.username, username) == 0;
        if (idMatches || nameMatches) {
            RemovePeerAt(i);
            return;
        }
    }
}

// The muted and deafened marks of the participant whose entry runs from
// start to end (null: the end of the text); absent marks are off.
static bool HasMark(const char* start, const char* end, const char* mark) {
    const char* found = strstr(start, mark);
    return found && (!end || found < end);
}

static void ReadCallMarks(const char* id, const char* start, const char* end) {
    Peer* peer = FindPeerById(id);
    if (!peer) return;
    peer->muted = HasMark(start, end, "\"muted\":true");
    peer->deafened = HasMark(start, end, "\"deafened\":true");
}

void SyncPeersFromExistingPeers(const char* json) {
    static const char kArrayPattern[] = "\"existingPeers\":[";
    static const char kIdPattern[] = "\"id\":\"";
    static const char kNamePattern[] = "\"username\":\"";
    const char* array = json ? strstr(json, kArrayPattern) : nullptr;
    if (!array) return;

    // The server repeats the roster after each change: a participant who is
    // still in the room keeps the speaking state its last notice gave it.
    Peer previous[kMaxPeers];
    const int previousCount = g_peerCount;
    memcpy(previous, g_peerList, sizeof(Peer) * static_cast<size_t>(previousCount));
    g_peerCount = 0;
    // Every "id" member from the bracket to the end of the text is a
    // participant; its name is the next "username" member after it.
    const char* scan = array + sizeof(kArrayPattern) - 2;
    while (const char* idMember = strstr(scan, kIdPattern)) {
        char id[64];
        const char* idEnd = CopyUntilQuote(idMember + sizeof(kIdPattern) - 1, id, sizeof(id));
        if (!idEnd) break;
        char username[64] = "";
        if (const char* nameMember = strstr(idEnd, kNamePattern)) {
            if (!CopyUntilQuote(nameMember + sizeof(kNamePattern) - 1, username, sizeof(username))) username[0] = '\0';
        }
        AddOrUpdatePeer(id, username);
        ReadCallMarks(id, idEnd, strstr(idEnd, kIdPattern));
        scan = idEnd + 1;
    }
    for (int i = 0; i < g_peerCount; ++i) {
        for (int j = 0; j < previousCount; ++j) {
            if (!IsEmpty(previous[j].id) && strcmp(previous[j].id, g_peerList[i].id) == 0) {
                g_peerList[i].speaking = previous[j].speaking;
                break;
            }
        }
    }
    NotifyPeerListChanged();
}

// Index of the first entry whose username equals name (null counts as empty), or -1.
static int IndexOfUsername(const char* name) {
    for (int i = 0; i < g_peerCount; ++i) {
        if (strcmp(g_peerList[i].username, name ? name : "") == 0) return i;
    }
    return -1;
}

void AddPeerToList(const char* username) {
    if (g_peerCount >= kMaxPeers || IndexOfUsername(username) >= 0) return;
    Peer* peer = AppendPeer();
    Text_Copy(peer->username, sizeof(peer->username), username);
    NotifyPeerListChanged();
}

void RemovePeerFromList(const char* username) {
    int index = IndexOfUsername(username);
    if (index >= 0) RemovePeerAt(index);
    NotifyPeerListChanged();
}

void ClearPeerList() {
    g_peerCount = 0;
    NotifyPeerListChanged();
}
