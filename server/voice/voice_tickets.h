// Voice tickets: a member asks the REST API for a ticket to one room, and the
// voice server lets a join in only with a valid ticket for that room.
// velto-server requires them unless started with --voice-open; the voice
// server on its own (in the tests) lets every join in until told otherwise. A ticket is good for
// a minute and for one client socket: the first join that uses it binds it
// to that socket's address, so the client may send its join again, but
// nobody else can use it. Thread-safe: the REST layer issues on the main
// loop, the voice server checks on its receive thread.
#pragma once
#include <cstdint>
#include <string>

constexpr int kVoiceTicketLifetimeSeconds = 60;

// Off until switched on.
void VoiceTickets_SetRequired(bool required);
bool VoiceTickets_Required();
// Registers a ticket (a CSPRNG text made by the caller) for the user and room.
void VoiceTickets_Add(const std::string& ticket, const std::string& roomId, const std::string& userId);
// Empty when the join may go on; otherwise the refusal text for the client.
// addressKey names the joining socket (address and port).
std::string VoiceTickets_CheckJoin(const std::string& ticket, const std::string& roomId, uint64_t addressKey);
void VoiceTickets_Clear();
