// Accounting of open TCP connections (see connection_slots.h).
#include "server/connection_slots.h"

namespace {

// Admits or refuses connections by counting. A take checks the total first and then the address's
// share, and raises both counts only when both checks pass, so a refusal leaves nothing to undo.
// Each successful take needs one release with the same address. The counts are plain globals
// without a lock, so calls must not overlap.
size_t g_maxTotal = 1024;
size_t g_maxPerAddress = 64;
size_t g_open = 0;
AddressCounter g_perAddress;
void (*g_released)() = nullptr;

}  // namespace

size_t AddressCounter::Count(const std::string& address) const {
    auto found = counts_.find(address);
    return found == counts_.end() ? 0 : found->second;
}

void AddressCounter::Add(const std::string& address) { ++counts_[address]; }

void AddressCounter::Remove(const std::string& address) {
    auto found = counts_.find(address);
    if (found == counts_.end()) return;
    if (--found->second == 0) counts_.erase(found);
}

void ConnectionSlots_Configure(size_t maxTotal, size_t maxPerAddress) {
    g_maxTotal = maxTotal;
    g_maxPerAddress = maxPerAddress;
}

size_t ConnectionSlots_MaxTotal() { return g_maxTotal; }

SlotResult ConnectionSlots_Take(const std::string& address) {
    if (g_open >= g_maxTotal) return SlotResult::ServiceFull;
    if (g_perAddress.Count(address) >= g_maxPerAddress) return SlotResult::AddressFull;
    ++g_open;
    g_perAddress.Add(address);
    return SlotResult::Taken;
}

void ConnectionSlots_Release(const std::string& address) {
    // The guard keeps the unsigned total from wrapping to a huge value, after which each take
    // would answer ServiceFull.
    if (g_open > 0) --g_open;
    g_perAddress.Remove(address);
    if (g_released) g_released();
}

bool ConnectionSlots_Full() { return g_open >= g_maxTotal; }

size_t ConnectionSlots_Open() { return g_open; }

void ConnectionSlots_SetReleasedCallback(void (*released)()) { g_released = released; }
