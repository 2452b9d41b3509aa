// The service's open TCP connections (HTTP and WebSocket alike): a total
// kept below the process's descriptor limit, and a share per client address
// so that one host cannot take them all.
#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>

// Counts per client address; an address is dropped from the table when its
// count returns to zero, so the table holds only addresses with something open.
class AddressCounter {
public:
    size_t Count(const std::string& address) const;
    void Add(const std::string& address);
    void Remove(const std::string& address);
    size_t Addresses() const { return counts_.size(); }

private:
    std::unordered_map<std::string, size_t> counts_;
};

void ConnectionSlots_Configure(size_t maxTotal, size_t maxPerAddress);
size_t ConnectionSlots_MaxTotal();

enum class SlotResult { Taken, ServiceFull, AddressFull };
SlotResult ConnectionSlots_Take(const std::string& address);
void ConnectionSlots_Release(const std::string& address);
bool ConnectionSlots_Full();
size_t ConnectionSlots_Open();

// Called after a release (the listeners resume accepting when they had paused).
void ConnectionSlots_SetReleasedCallback(void (*released)());
