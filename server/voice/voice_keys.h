// Voice session keys: the REST layer hands a member a fresh key with each
// voice ticket, and the voice server seals that member's session with it.
// A client names its key at the connect by the key's id. A key is good for
// the ticket's minute and for one client socket: the first connect that
// names it binds it to that socket's address, so the client may send its
// connect again, but nobody else can open a session with it. Thread-safe:
// the REST layer adds on the main loop, the voice server claims on its
// receive thread.
#pragma once
#include <cstdint>
#include <memory>

#include "voice/voice_seal.h"

// Where the keys live when several instances share them (a key issued with
// one instance's ticket seals the session on the voice node of its room):
// rows in the shared store, keyed by the key's id, issue times in wall-clock
// milliseconds. Set once at start, before the voice server runs; the
// functions are called on the voice server's thread too. Without one the
// keys stay in this process.
struct VoiceKeyTable {
    // Stores a new key and forgets those issued before expiredBeforeMs.
    bool (*put)(const uint8_t keyId[kVoiceKeyIdBytes], const VoiceKey& key, int64_t issuedAtMs,
                int64_t expiredBeforeMs);
    // The key, issued since issuedSinceMs, for a connect from addressKey: an
    // unclaimed one is bound to it, one bound to it already is given again;
    // false otherwise.
    bool (*claim)(const uint8_t keyId[kVoiceKeyIdBytes], uint64_t addressKey, int64_t issuedSinceMs, VoiceKey* out);
};
void VoiceKeys_UseTable(const VoiceKeyTable& table);

void VoiceKeys_Add(const VoiceKey& key);
// The key with this id for a connect from addressKey (address and port);
// null when there is none, it has expired, or another socket has it.
std::shared_ptr<const VoiceKey> VoiceKeys_Claim(const uint8_t keyId[kVoiceKeyIdBytes], uint64_t addressKey);
void VoiceKeys_Clear();
