// Voice tickets: a member asks the REST API for a ticket to one room, and the
// voice server lets a join in only with a valid ticket for that room.
// velto-server requires them unless started with --voice-open; the voice
// server on its own (in the tests) lets every join in until told otherwise. A ticket is good for
// a minute and for one client socket: the first join that uses it binds it
// to that socket's address, so the client may send its join again, but
// nobody else can use it. A ticket also says whose it is, so that its
// holder speaks under a name of its own and not under another member's.
// Thread-safe: the REST layer issues on the main loop, the voice server
// checks on its receive thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int kVoiceTicketLifetimeSeconds = 60;

// Off until switched on.
void VoiceTickets_SetRequired(bool required);
bool VoiceTickets_Required();
// Who a ticket was made for.
struct VoiceTicketHolder {
    std::string userId;
    std::string username;                   // the account's own name
    std::vector<std::string> otherMembers;  // the user names of the space's other members
};

// Registers a ticket (a CSPRNG text made by the caller) for the holder and room.
void VoiceTickets_Add(const std::string& ticket, const std::string& roomId, const VoiceTicketHolder& holder);
// Empty when the join may go on; otherwise the refusal text for the client.
// addressKey names the joining socket (address and port). *holder is the
// ticket's (left empty when tickets are not required).
std::string VoiceTickets_CheckJoin(const std::string& ticket, const std::string& roomId, uint64_t addressKey,
                                   VoiceTicketHolder* holder);
// Empty when the holder may speak under this name: its own user name, or a
// display name that is no other member's user name (ASCII case ignored).
std::string VoiceTickets_NameRefusal(const VoiceTicketHolder& holder, const std::string& name);
// ASCII case-insensitive equality, as people read names.
bool VoiceTickets_SameName(const std::string& a, const std::string& b);
void VoiceTickets_Clear();

// Where the tickets live when several instances share them (a ticket issued
// by one instance's REST API is checked by the voice node of its room):
// rows in the shared store, keyed by the ticket, issue times in wall-clock
// milliseconds. Set once at start, before the voice server runs; the
// functions are called on the voice server's thread too. Without one the
// tickets stay in this process.
struct VoiceTicketRow {
    std::string roomId;
    VoiceTicketHolder holder;
    int64_t issuedAtMs = 0;
    uint64_t boundTo = 0;  // 0 while unused
};
struct VoiceTicketTable {
    // Stores a new ticket, forgets the expired ones and keeps the user's newest few.
    bool (*put)(const std::string& ticket, const VoiceTicketRow& row, int keepPerUser, int64_t expiredBeforeMs);
    bool (*find)(const std::string& ticket, VoiceTicketRow* out);
    // Binds an unused ticket (or one bound to this socket already); false otherwise.
    bool (*bind)(const std::string& ticket, uint64_t addressKey);
    void (*erase)(const std::string& ticket);
};
void VoiceTickets_UseTable(const VoiceTicketTable& table);
