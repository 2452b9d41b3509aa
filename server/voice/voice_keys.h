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

void VoiceKeys_Add(const VoiceKey& key);
// The key with this id for a connect from addressKey (address and port);
// null when there is none, it has expired, or another socket has it.
std::shared_ptr<const VoiceKey> VoiceKeys_Claim(const uint8_t keyId[kVoiceKeyIdBytes], uint64_t addressKey);
void VoiceKeys_Clear();
