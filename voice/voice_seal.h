// Sealed voice datagrams, shared by the client's voice session and the local
// service's voice server. With a service that offers it, the voice ticket's
// answer carries a fresh key for one session; from the connect on, every
// datagram's payload (everything after the 13-byte header) is encrypted and
// authenticated with XChaCha20-Poly1305 (libsodium), the header is
// authenticated with it, and the nonce is the header's session id, the
// direction and the header's sequence number, so nothing but a 16-byte tag
// is added. A receiver opens each datagram once: one that fails to open, or
// repeats a sequence number already opened (a replay window of 256), is
// dropped and counted, never parsed.
//
// The connect itself carries the key's id (a hash of the key, which tells a
// listener nothing about the key), so the server knows the session's key
// before the first sealed datagram; the connect's header is not sealed.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

constexpr int kVoiceKeyBytes = 32;
constexpr int kVoiceKeyIdBytes = 16;
constexpr int kVoiceSealTagBytes = 16;
constexpr int kVoiceKeyHexChars = 2 * kVoiceKeyBytes;

enum class VoiceDirection : uint8_t { ToServer = 1, ToClient = 2 };

struct VoiceKey {
    uint8_t bytes[kVoiceKeyBytes];
};

// Starts libsodium; false when it cannot (no randomness). Every other call
// starts it too.
bool VoiceSeal_Init();
void VoiceSeal_NewKey(VoiceKey* out);
void VoiceSeal_KeyId(const VoiceKey& key, uint8_t out[kVoiceKeyIdBytes]);
// The key as 64 lower-case hex digits (out holds 65 bytes), and back: false
// for anything but exactly 64 hex digits.
void VoiceSeal_KeyToHex(const VoiceKey& key, char out[kVoiceKeyHexChars + 1]);
bool VoiceSeal_KeyFromHex(const char* hex, VoiceKey* out);

// Seals the datagram `in` (header and plain payload, length bytes) into out,
// which may be in itself; out needs length + 16 bytes. The sealed length, or
// -1 when it does not fit or in has no whole header.
int VoiceSeal_Seal(const VoiceKey& key, VoiceDirection direction, const uint8_t* in, int length, uint8_t* out,
                   int capacity);
// Opens a sealed datagram in place; the plain datagram's length, or -1 when
// it is not authentic (tampered header or payload, another key or direction,
// cut short).
int VoiceSeal_Open(const VoiceKey& key, VoiceDirection direction, uint8_t* datagram, int length);

// Which sequence numbers have been opened: the highest so far and the 255
// before it. A number older than that counts as a replay.
class VoiceReplayWindow {
public:
    bool Fresh(uint32_t sequence) const;
    void Mark(uint32_t sequence);

private:
    static constexpr uint32_t kSize = 256;
    bool m_any = false;
    uint32_t m_highest = 0;
    uint64_t m_seen[kSize / 64] = {};
};

// One side of one sealed session: the key, the window of what came in and
// the counts of what was dropped. Sealing may run on any number of threads
// at once; opening on one at a time.
class VoiceSessionSeal {
public:
    VoiceSessionSeal(const VoiceKey& key, VoiceDirection outgoing);
    ~VoiceSessionSeal();
    VoiceSessionSeal(const VoiceSessionSeal&) = delete;
    VoiceSessionSeal& operator=(const VoiceSessionSeal&) = delete;

    const uint8_t* KeyId() const { return m_keyId; }
    bool SameKey(const uint8_t keyId[kVoiceKeyIdBytes]) const;
    // As VoiceSeal_Seal in the outgoing direction. A sequence number near the
    // end of its range ends sealing for the session: after the wrap a nonce
    // would come again.
    int Seal(const uint8_t* in, int length, uint8_t* out, int capacity) const;
    // As VoiceSeal_Open in the incoming direction, and -1 too for a sequence
    // number already opened or too old.
    int Open(uint8_t* datagram, int length);

    uint64_t Unopened() const { return m_unopened.load(std::memory_order_relaxed); }
    uint64_t Replayed() const { return m_replayed.load(std::memory_order_relaxed); }

private:
    VoiceKey m_key;
    uint8_t m_keyId[kVoiceKeyIdBytes];
    VoiceDirection m_outgoing;
    VoiceDirection m_incoming;
    VoiceReplayWindow m_window;
    mutable std::atomic<bool> m_exhausted{false};
    std::atomic<uint64_t> m_unopened{0};
    std::atomic<uint64_t> m_replayed{0};
};

// The client's key for its next voice session: the join flow offers the one
// of the ticket's answer (or none, null), and the next connect takes it.
void VoiceSeal_OfferNextSessionKey(const VoiceKey* key);
// Null when none was offered since the last take.
std::unique_ptr<VoiceSessionSeal> VoiceSeal_TakeNextSession();
