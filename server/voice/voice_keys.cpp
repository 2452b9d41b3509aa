// Voice session keys (see voice_keys.h).
#include "server/voice/voice_keys.h"

#include <sodium.h>

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/voice/voice_tickets.h"

namespace {

using Clock = std::chrono::steady_clock;

// A member asks for one key per join: the oldest give way beyond this.
constexpr size_t kMaxKeys = 4096;

// Used only for keys kept in this process; with a shared table, g_keys stays unused.
struct Entry {
    std::shared_ptr<VoiceKey> key;
    Clock::time_point issuedAt;
    uint64_t boundTo = 0;  // the socket that claimed it; 0 while unclaimed
};

std::mutex g_mutex;
std::unordered_map<std::string, Entry> g_keys;  // by key id
// Set before the voice server starts, read-only after.
VoiceKeyTable g_table{};
bool g_useTable = false;

// Wall-clock time because instances sharing the table compare issue times; keys in this process
// use the steady clock, which clock changes do not move.
int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool Expired(const Entry& entry, Clock::time_point now) {
    return now - entry.issuedAt >= std::chrono::seconds(kVoiceTicketLifetimeSeconds);
}

// Caller holds g_mutex.
void DropExpiredAndOldest(Clock::time_point now) {
    for (auto it = g_keys.begin(); it != g_keys.end();) {
        if (Expired(it->second, now)) it = g_keys.erase(it);
        else ++it;
    }
    // Runs before an insert, so the map never exceeds kMaxKeys. A live key gives way only if
    // dropping expired ones made no room.
    if (g_keys.size() < kMaxKeys) return;
    auto oldest = g_keys.begin();
    for (auto it = g_keys.begin(); it != g_keys.end(); ++it)
        if (it->second.issuedAt < oldest->second.issuedAt) oldest = it;
    g_keys.erase(oldest);
}

// Wiped when the last holder (the table or a session's seal setup) lets go.
std::shared_ptr<VoiceKey> CopyOf(const VoiceKey& key) {
    return std::shared_ptr<VoiceKey>(new VoiceKey(key), [](VoiceKey* held) {
        sodium_memzero(held, sizeof(*held));
        delete held;
    });
}

}  // namespace

// The id is derived from the key, so adding the same key again replaces its entry, with a new
// issue time and no bound socket.
void VoiceKeys_Add(const VoiceKey& key) {
    uint8_t id[kVoiceKeyIdBytes];
    VoiceSeal_KeyId(key, id);
    if (g_useTable) {
        const int64_t nowMs = WallClockMs();
        g_table.put(id, key, nowMs, nowMs - kVoiceTicketLifetimeSeconds * 1000LL);
        return;
    }
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(g_mutex);
    DropExpiredAndOldest(now);
    g_keys[std::string(reinterpret_cast<const char*>(id), sizeof(id))] = Entry{CopyOf(key), now, 0};
}

std::shared_ptr<const VoiceKey> VoiceKeys_Claim(const uint8_t keyId[kVoiceKeyIdBytes], uint64_t addressKey) {
    if (g_useTable) {
        VoiceKey key;
        // The + 1 matches Expired, where a key of exactly the lifetime is too old: with 60 s, an
        // age of 59,999 ms passes and 60,000 does not.
        const bool claimed =
            g_table.claim(keyId, addressKey, WallClockMs() - kVoiceTicketLifetimeSeconds * 1000LL + 1, &key);
        std::shared_ptr<const VoiceKey> held = claimed ? CopyOf(key) : nullptr;
        // The stack copy is wiped whether or not the claim succeeded.
        sodium_memzero(&key, sizeof(key));
        return held;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_keys.find(std::string(reinterpret_cast<const char*>(keyId), kVoiceKeyIdBytes));
    if (found == g_keys.end()) return nullptr;
    if (Expired(found->second, Clock::now())) {
        g_keys.erase(found);
        return nullptr;
    }
    Entry& entry = found->second;
    // addressKey must not be 0, which marks an unclaimed entry. The first claim binds; a repeat
    // from the same socket gets the same key.
    if (entry.boundTo != 0 && entry.boundTo != addressKey) return nullptr;
    entry.boundTo = addressKey;
    // The session shares ownership, so its key outlives expiry, eviction and VoiceKeys_Clear.
    return entry.key;
}

// Empties this process's map only; rows in a shared table stay.
void VoiceKeys_Clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_keys.clear();
}

// Takes no lock, so it must run before other threads use the keys. Both function pointers must be
// set, as they are called unchecked.
void VoiceKeys_UseTable(const VoiceKeyTable& table) {
    g_table = table;
    g_useTable = true;
}
