// Who gets a voice session, and under which ids. Session ids and peer ids
// come from the system's CSPRNG and are unrelated to each other: a session id
// is known only to the socket that received its MSG_CONNECT_ACK (so a sender
// that forges another address cannot guess the session made for it), and
// room members see each other's peer ids only. One client IP address may hold
// a few sessions, not the whole server.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

constexpr size_t kMaxVoiceSessionsPerAddress = 16;

// A random session id, never 0, for which taken() is false.
uint64_t VoiceAdmission_NewSessionId(const std::function<bool(uint64_t)>& taken);
// 16 random hexadecimal digits.
std::string VoiceAdmission_NewPeerId();

// Sessions per client IPv4 address (network byte order); the caller serialises.
class VoiceAddressCounts {
public:
    bool HasRoom(uint32_t address) const { return Count(address) < kMaxVoiceSessionsPerAddress; }
    size_t Count(uint32_t address) const;
    void Add(uint32_t address);
    void Remove(uint32_t address);
    void Clear() { counts_.clear(); }

private:
    std::unordered_map<uint32_t, size_t> counts_;
};
