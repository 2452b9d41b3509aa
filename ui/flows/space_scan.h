// Reading the backend's answers about spaces, members and rooms into the
// hub's records, with the shallow scanners of json_scan.h. Pure functions
// over caller arrays (no network, no globals), so they are fuzzed on their
// own. Every text stored is valid UTF-8, cut to its field on a character
// boundary; invalid bytes end the value.
#pragma once
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"

// The objects of the answer's array, in order, up to capacity spaces: an
// object without a non-empty id ("id", else "_id") or name ("name", else
// "spaceName"), or with an id already held, is skipped. known_by is
// "member" when absent and "owner" when user_id (may be null) is non-empty
// and equals the space's admin id. Returns the number of spaces stored.
int scan_spaces_answer(const char* answer, const char* user_id, HubServer* spaces, int capacity);

// Each "{" paired with the next "}" is one member (so a nested object ends
// a member early, and an answer object's leading keys count toward the
// first); a member is kept when it has a user name, display name or e-mail.
int scan_members_answer(const char* answer, HubSpaceUser* users, int capacity);

// Like the spaces: id ("id", else "_id") and name ("name", else "roomName")
// required, first occurrence of an id wins; every room gets the user count
// 0 and the description "Sala de voz".
int scan_rooms_answer(const char* answer, HubRoom* rooms, int capacity);
