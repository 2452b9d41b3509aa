// Fuzzes what a voice session does with a received datagram: the header's
// reading and, for a sealed session, the opening. Whatever comes in is
// either opened to a plain datagram no longer than it, or refused and
// counted; a datagram opened once is refused the second time. The input
// sealed by the other side opens back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "voice/packet.h"
#include "voice/voice_seal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(kUdpBufferSize)) return 0;
    VoiceKey key;
    memset(key.bytes, 0x5c, sizeof(key.bytes));
    VoiceSessionSeal client(key, VoiceDirection::ToServer);
    VoiceSessionSeal server(key, VoiceDirection::ToClient);
    const int length = static_cast<int>(size);

    // As received: opened or refused, never more than it was.
    std::vector<uint8_t> received(data, data + size);
    uint8_t type = 0;
    uint64_t session = 0;
    uint32_t sequence = 0;
    const bool header = ParseUdpHeader(received.data(), length, &type, &session, &sequence);
    if (header != (size >= static_cast<size_t>(kUdpHeaderSize))) abort();
    const int opened = client.Open(received.data(), length);
    if (opened >= 0 && (opened > length - kVoiceSealTagBytes || opened < kUdpHeaderSize)) abort();
    if (opened < 0 && client.Unopened() + client.Replayed() != 1) abort();

    // Sealed by the server and opened by the client: the same bytes, once.
    if (header && size + kVoiceSealTagBytes <= static_cast<size_t>(kUdpBufferSize)) {
        std::vector<uint8_t> sealed(size + kVoiceSealTagBytes);
        const int sealedLength = server.Seal(data, length, sealed.data(), static_cast<int>(sealed.size()));
        if (sequence > 0xFFFF0000u) {
            if (sealedLength != -1) abort();
            return 0;
        }
        if (sealedLength != length + kVoiceSealTagBytes) abort();
        VoiceSessionSeal listener(key, VoiceDirection::ToServer);
        std::vector<uint8_t> copy = sealed;
        if (listener.Open(sealed.data(), sealedLength) != length) abort();
        if (memcmp(sealed.data(), data, size) != 0) abort();
        if (listener.Open(copy.data(), sealedLength) != -1 || listener.Replayed() != 1) abort();
    }
    return 0;
}
