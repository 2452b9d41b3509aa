// Session ids, peer ids and sessions per address (see voice_admission.h).
#include "server/voice/voice_admission.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The kernel's CSPRNG (the voice server does without libsodium so that it
// builds under ThreadSanitizer). Predictable ids would let a spoofer take
// over sessions, so a failure here ends the process.
void RandomBytes(void* out, size_t length) {
    auto* bytes = static_cast<uint8_t*>(out);
    while (length > 0) {
        ssize_t got = getrandom(bytes, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            std::perror("velto voice server: getrandom");
            std::abort();
        }
        bytes += got;
        length -= static_cast<size_t>(got);
    }
}

}  // namespace

uint64_t VoiceAdmission_NewSessionId(const std::function<bool(uint64_t)>& taken) {
    uint64_t id = 0;
    do {
        RandomBytes(&id, sizeof id);
    } while (id == 0 || taken(id));
    return id;
}

std::string VoiceAdmission_NewPeerId() {
    uint64_t value = 0;
    RandomBytes(&value, sizeof value);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

size_t VoiceAddressCounts::Count(uint32_t address) const {
    auto found = counts_.find(address);
    return found == counts_.end() ? 0 : found->second;
}

void VoiceAddressCounts::Add(uint32_t address) { ++counts_[address]; }

void VoiceAddressCounts::Remove(uint32_t address) {
    auto found = counts_.find(address);
    if (found != counts_.end() && --found->second == 0) counts_.erase(found);
}
