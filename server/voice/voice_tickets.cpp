// Voice tickets (see voice_tickets.h).
#include "server/voice/voice_tickets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

// Bounds on the table: a user asks for a ticket per join, so a few at once
// is plenty; the oldest give way.
constexpr size_t kMaxTickets = 4096;
// This limit also goes to a shared table as keepPerUser, while kMaxTickets bounds only the
// in-process map.
constexpr size_t kMaxTicketsPerUser = 8;

struct Ticket {
    std::string roomId;
    VoiceTicketHolder holder;
    // Steady time keeps a ticket's life unaffected by changes to the system clock. Shared rows use
    // wall-clock time instead, because steady instants mean nothing to another machine.
    Clock::time_point issuedAt;
    uint64_t boundTo = 0;  // the socket that used it; 0 while unused
};

std::atomic<bool> g_required{false};
// Set before the voice server starts, read-only after.
VoiceTicketTable g_table{};
bool g_useTable = false;

// Refusals, the same from this process's table and a shared one.
const char kNoTicket[] = "This voice room needs a voice ticket";
const char kInvalidTicket[] = "The voice ticket is not valid or has expired";
const char kOtherRoom[] = "The voice ticket is for another room";
const char kUsedTicket[] = "The voice ticket was used by another connection";

int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string CheckSharedJoin(const std::string& ticket, const std::string& roomId, uint64_t addressKey,
                            VoiceTicketHolder* holder) {
    VoiceTicketRow row;
    // A failed find short-circuits, so the row's time is read only when a row was found. A ticket
    // issued at 1000000 ms is refused from 1060000 ms on.
    if (!g_table.find(ticket, &row) || WallClockMs() - row.issuedAtMs >= kVoiceTicketLifetimeSeconds * 1000LL) {
        g_table.erase(ticket);
        return kInvalidTicket;
    }
    // The room is compared before bind, so a join to the wrong room does not use up the ticket.
    if (row.roomId != roomId) return kOtherRoom;
    // The table's bind decides who owns the ticket, not row.boundTo, which another instance may
    // have changed since the find.
    if (!g_table.bind(ticket, addressKey)) return kUsedTicket;
    *holder = row.holder;
    return "";
}
// Guards g_tickets and its entries; the shared-table paths return before taking it.
std::mutex g_mutex;
std::unordered_map<std::string, Ticket> g_tickets;

bool Expired(const Ticket& ticket, Clock::time_point now) {
    return now - ticket.issuedAt >= std::chrono::seconds(kVoiceTicketLifetimeSeconds);
}

// Removes the oldest ticket among those that match (caller holds g_mutex).
template <typename Match>
void DropOldest(Match matches) {
    // end() stands for "no match yet", so nothing is erased when no ticket matches.
    auto oldest = g_tickets.end();
    for (auto it = g_tickets.begin(); it != g_tickets.end(); ++it)
        if (matches(it->second) && (oldest == g_tickets.end() || it->second.issuedAt < oldest->second.issuedAt)) oldest = it;
    if (oldest != g_tickets.end()) g_tickets.erase(oldest);
}

}  // namespace

void VoiceTickets_SetRequired(bool required) { g_required.store(required); }

bool VoiceTickets_Required() { return g_required.load(); }

void VoiceTickets_Add(const std::string& ticket, const std::string& roomId, const VoiceTicketHolder& holder) {
    if (g_useTable) {
        int64_t now = WallClockMs();
        g_table.put(ticket, VoiceTicketRow{roomId, holder, now, 0}, static_cast<int>(kMaxTicketsPerUser),
                    now - kVoiceTicketLifetimeSeconds * 1000LL);
        return;
    }
    const std::string& userId = holder.userId;
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(g_mutex);
    // Expired tickets go first, so they neither count towards the limits below nor push out live
    // ones.
    for (auto it = g_tickets.begin(); it != g_tickets.end();) {
        if (Expired(it->second, now)) it = g_tickets.erase(it);
        else ++it;
    }
    size_t fromUser = static_cast<size_t>(
        std::count_if(g_tickets.begin(), g_tickets.end(), [&](const auto& entry) { return entry.second.holder.userId == userId; }));
    // With 8 live tickets the user's oldest goes, leaving 7 plus the new one. This runs before the
    // table-wide check, so in a full table a user at the limit gives up their own ticket and
    // nobody else's.
    if (fromUser >= kMaxTicketsPerUser) DropOldest([&](const Ticket& entry) { return entry.holder.userId == userId; });
    if (g_tickets.size() >= kMaxTickets) DropOldest([](const Ticket&) { return true; });
    // Adding the same ticket text again overwrites the entry, which makes it unbound with a fresh
    // issue time.
    g_tickets[ticket] = Ticket{roomId, holder, now, 0};
}

std::string VoiceTickets_CheckJoin(const std::string& ticket, const std::string& roomId, uint64_t addressKey,
                                   VoiceTicketHolder* holder) {
    *holder = VoiceTicketHolder{};
    // With tickets off, even an empty or unknown ticket passes, and the holder stays empty.
    if (!g_required.load()) return "";
    if (ticket.empty()) return kNoTicket;
    if (g_useTable) return CheckSharedJoin(ticket, roomId, addressKey, holder);
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_tickets.find(ticket);
    if (found == g_tickets.end() || Expired(found->second, Clock::now())) {
        if (found != g_tickets.end()) g_tickets.erase(found);
        return kInvalidTicket;
    }
    Ticket& entry = found->second;
    if (entry.roomId != roomId) return kOtherRoom;
    // Since 0 marks an unused ticket, addressKey must not be 0, or the ticket would stay open to
    // other sockets.
    if (entry.boundTo != 0 && entry.boundTo != addressKey) return kUsedTicket;
    // Checking and binding under one lock lets only one of two racing sockets win. A repeated join
    // does not renew issuedAt, so it too is refused after 60 seconds.
    entry.boundTo = addressKey;
    *holder = entry.holder;
    return "";
}

bool VoiceTickets_SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, whatever the locale; other bytes, such as those of UTF-8
        // letters, must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string VoiceTickets_NameRefusal(const VoiceTicketHolder& holder, const std::string& name) {
    // Two accounts may share a user name; each may speak under its own.
    if (VoiceTickets_SameName(name, holder.username)) return "";
    // An empty holder has no other members, so any name passes when tickets are not required.
    for (const std::string& other : holder.otherMembers)
        if (VoiceTickets_SameName(name, other)) return "This name belongs to another member of the space";
    return "";
}

// Empties only the in-process map; rows in a shared table stay.
void VoiceTickets_Clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_tickets.clear();
}

void VoiceTickets_UseTable(const VoiceTicketTable& table) {
    // The function pointers are copied and later called without a null check, so all four must be
    // set.
    g_table = table;
    g_useTable = true;
}
