// Sealed voice datagrams (see voice_seal.h).
#include "voice/voice_seal.h"

#include <sodium.h>

#include <cstring>
#include <mutex>

#include "voice/packet.h"

namespace {

// Sealing stops this far before the sequence number wraps: every sender
// takes its numbers from one counter, so one that passes the mark leaves
// room for the others that took theirs just before.
constexpr uint32_t kLastSealedSequence = 0xFFFF0000u;

// Input to every key id hash, so both sides must use the same bytes; changing it makes ids
// computed before and after disagree for the same key.
constexpr char kKeyIdContext[] = "velto voice key id";

// Fills 24 bytes: 0 to 7 the session id, 8 the direction, 9 to 12 the sequence number, the rest
// zero. Both directions share one key, so without the direction byte a client and a server
// datagram with equal session id and sequence would use the same nonce.
void MakeNonce(const uint8_t* header, VoiceDirection direction,
               uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES]) {
    memset(nonce, 0, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    memcpy(nonce, header + 1, 8);      // session id
    nonce[8] = static_cast<uint8_t>(direction);
    memcpy(nonce + 9, header + 9, 4);  // sequence number
}

// The client's next session key, offered on the user interface thread.
std::mutex g_nextLock;
// Guarded by g_nextLock, as is g_nextKey, which holds a key only while this is true.
bool g_nextOffered = false;
VoiceKey g_nextKey;

}  // namespace

// The header states these sizes as its own numbers; a mismatch with libsodium stops the build here
// instead of overrunning a buffer.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kVoiceKeyBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kVoiceSealTagBytes);

/* --- Keys --- */

bool VoiceSeal_Init() { return sodium_init() >= 0; }

void VoiceSeal_NewKey(VoiceKey* out) {
    VoiceSeal_Init();
    crypto_aead_xchacha20poly1305_ietf_keygen(out->bytes);
}

void VoiceSeal_KeyId(const VoiceKey& key, uint8_t out[kVoiceKeyIdBytes]) {
    VoiceSeal_Init();
    // A keyed hash: the context is the message and the voice key is the hash key.
    crypto_generichash(out, kVoiceKeyIdBytes, reinterpret_cast<const uint8_t*>(kKeyIdContext),
                       sizeof(kKeyIdContext) - 1, key.bytes, sizeof(key.bytes));
}

void VoiceSeal_KeyToHex(const VoiceKey& key, char out[kVoiceKeyHexChars + 1]) {
    sodium_bin2hex(out, kVoiceKeyHexChars + 1, key.bytes, sizeof(key.bytes));
}

bool VoiceSeal_KeyFromHex(const char* hex, VoiceKey* out) {
    if (!hex || strlen(hex) != kVoiceKeyHexChars) return false;
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium_hex2bin reports success even when it stops at a non-hex
    // character, so the byte count and end position are checked too. On false, out may already be
    // partly overwritten.
    return sodium_hex2bin(out->bytes, sizeof(out->bytes), hex, kVoiceKeyHexChars, nullptr, &length, &end) == 0 &&
           length == sizeof(out->bytes) && end == hex + kVoiceKeyHexChars;
}

/* --- Datagrams --- */

int VoiceSeal_Seal(const VoiceKey& key, VoiceDirection direction, const uint8_t* in, int length, uint8_t* out,
                   int capacity) {
    // Subtracting the tag from capacity avoids overflowing a large length. A 100-byte datagram
    // needs a capacity of 116.
    if (!in || !out || length < kUdpHeaderSize || capacity - kVoiceSealTagBytes < length) return -1;
    uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    MakeNonce(in, direction, nonce);
    // The header must be in out before encrypting, because out is what gets authenticated as
    // associated data.
    if (out != in) memmove(out, in, kUdpHeaderSize);
    unsigned long long sealed = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + kUdpHeaderSize, &sealed, in + kUdpHeaderSize,
                                               static_cast<unsigned long long>(length - kUdpHeaderSize), out,
                                               kUdpHeaderSize, nullptr, nonce, key.bytes);
    return kUdpHeaderSize + static_cast<int>(sealed);
}

int VoiceSeal_Open(const VoiceKey& key, VoiceDirection direction, uint8_t* datagram, int length) {
    if (!datagram || length < kUdpHeaderSize + kVoiceSealTagBytes) return -1;
    uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    MakeNonce(datagram, direction, nonce);
    unsigned long long opened = 0;
    // The header goes in as associated data, so a changed type byte fails here although the nonce
    // does not include it.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(datagram + kUdpHeaderSize, &opened, nullptr,
                                                   datagram + kUdpHeaderSize,
                                                   static_cast<unsigned long long>(length - kUdpHeaderSize),
                                                   datagram, kUdpHeaderSize, nonce, key.bytes) != 0) {
        return -1;
    }
    return kUdpHeaderSize + static_cast<int>(opened);
}

/* --- Replay window --- */

bool VoiceReplayWindow::Fresh(uint32_t sequence) const {
    if (!m_any || sequence > m_highest) return true;
    // With 1000 the highest, 745 is 255 behind and still looked up, while 744 is 256 behind and
    // refused.
    if (m_highest - sequence >= kSize) return false;
    // The bitmap is a ring: 745 falls on bit 233, which is word 3, bit 41.
    return (m_seen[(sequence % kSize) / 64] & (1ull << (sequence % 64))) == 0;
}

// Expects a number that Fresh accepted; one older than the window would set the bit of a newer
// number.
void VoiceReplayWindow::Mark(uint32_t sequence) {
    if (!m_any || sequence > m_highest) {
        // The numbers the window moves past are not seen yet.
        const uint32_t from = m_any ? m_highest + 1 : sequence;
        if (!m_any || sequence - from >= kSize) {
            memset(m_seen, 0, sizeof(m_seen));
        } else {
            // Going from 1000 to 1003 clears 1001 and 1002, whose bits still hold what 745 and 746
            // left. A jump of more than 256 wipes the whole ring instead.
            for (uint32_t each = from; each != sequence; ++each) m_seen[(each % kSize) / 64] &= ~(1ull << (each % 64));
        }
        m_any = true;
        m_highest = sequence;
    }
    m_seen[(sequence % kSize) / 64] |= 1ull << (sequence % 64);
}

/* --- A session's seal --- */

VoiceSessionSeal::VoiceSessionSeal(const VoiceKey& key, VoiceDirection outgoing)
    : m_key(key),
      m_outgoing(outgoing),
      m_incoming(outgoing == VoiceDirection::ToServer ? VoiceDirection::ToClient : VoiceDirection::ToServer) {
    VoiceSeal_KeyId(m_key, m_keyId);
}

// sodium_memzero is not optimised away, as a plain memset before destruction could be.
VoiceSessionSeal::~VoiceSessionSeal() { sodium_memzero(&m_key, sizeof(m_key)); }

bool VoiceSessionSeal::SameKey(const uint8_t keyId[kVoiceKeyIdBytes]) const {
    return keyId && sodium_memcmp(keyId, m_keyId, kVoiceKeyIdBytes) == 0;
}

int VoiceSessionSeal::Seal(const uint8_t* in, int length, uint8_t* out, int capacity) const {
    if (!in || length < kUdpHeaderSize) return -1;
    uint32_t sequence = 0;
    ParseUdpHeader(in, length, nullptr, nullptr, &sequence);
    // The flag stays set, so a thread arriving later with a lower number is refused as well.
    if (sequence > kLastSealedSequence) m_exhausted.store(true);
    if (m_exhausted.load()) return -1;
    return VoiceSeal_Seal(m_key, m_outgoing, in, length, out, capacity);
}

int VoiceSessionSeal::Open(uint8_t* datagram, int length) {
    uint32_t sequence = 0;
    if (!ParseUdpHeader(datagram, length, nullptr, nullptr, &sequence)) {
        m_unopened.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    // The window is asked before and marked after: a forged datagram moves nothing.
    if (!m_window.Fresh(sequence)) {
        m_replayed.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    const int opened = VoiceSeal_Open(m_key, m_incoming, datagram, length);
    if (opened < 0) {
        m_unopened.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    // Reached only once the datagram has authenticated, so the sequence number can be trusted to
    // move the window.
    m_window.Mark(sequence);
    return opened;
}

/* --- The client's next session --- */

void VoiceSeal_OfferNextSessionKey(const VoiceKey* key) {
    std::lock_guard<std::mutex> lock(g_nextLock);
    // A new offer replaces an untaken one; null withdraws it and wipes the key.
    g_nextOffered = key != nullptr;
    if (key) g_nextKey = *key;
    else sodium_memzero(&g_nextKey, sizeof(g_nextKey));
}

std::unique_ptr<VoiceSessionSeal> VoiceSeal_TakeNextSession() {
    std::lock_guard<std::mutex> lock(g_nextLock);
    if (!g_nextOffered) return nullptr;
    // The seal keeps its own copy of the key, so the shared one can be wiped below.
    auto seal = std::make_unique<VoiceSessionSeal>(g_nextKey, VoiceDirection::ToServer);
    g_nextOffered = false;
    sodium_memzero(&g_nextKey, sizeof(g_nextKey));
    return seal;
}
