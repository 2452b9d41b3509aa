// The service's data in SQLite (WAL mode): users, sessions, spaces and their
// members, invitations, rooms, chat messages and space images. Every query
// is a prepared statement with bound parameters. Used from the service's
// main loop thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct UserRecord {
    std::string id, email, username, passwordHash;
};

struct SpaceRecord {
    std::string id, name, description, adminUserId, inviteCode;
    bool hasImage = false;
};

struct RoomRecord {
    std::string id, spaceId, name, createdByUserId, createdAt;
};

struct MessageRecord {
    int64_t seq = 0;
    std::string spaceId, senderUserId, senderName, text, createdAt;
};

struct MemberRecord {
    std::string userId, username, email, role;
};

struct InvitationRecord {
    std::string id, spaceId, email, invitedByUserId, status;
};

// A space as one user sees it in the list.
struct SpaceListEntry {
    SpaceRecord space;
    std::string invitationId;  // empty for a member, set for a pending invitation
};

enum class StoreResult { Ok, NotFound, Conflict, Failed };

// Opens (creating when missing) "<dataDir>/velto.db". isNew tells whether
// the database was created by this call.
bool Store_Open(const std::string& dataDir, bool* isNew);
void Store_Close();

// --- Users and sessions ---
StoreResult Store_CreateUser(const std::string& email, const std::string& username, const std::string& passwordHash,
                             UserRecord* out);
bool Store_FindUserByEmail(const std::string& email, UserRecord* out);
bool Store_FindUserById(const std::string& id, UserRecord* out);
// Sessions end after 30 days without use, and a user keeps at most 20 of
// them: opening one drops the least recently used beyond that, and every
// expired one.
constexpr int64_t kStoreSessionIdleSeconds = 30 * 24 * 3600;
constexpr int kStoreMaxSessionsPerUser = 20;
bool Store_CreateSession(const std::string& userId, const std::string& tokenDigest);
// The user of a session still in use (and marks it used).
bool Store_FindSession(const std::string& tokenDigest, UserRecord* out);
void Store_DeleteSession(const std::string& tokenDigest);

// --- Spaces ---
// Creates the space with its administrator as first member and a "General" room.
bool Store_CreateSpace(const std::string& name, const std::string& description, const std::string& adminUserId,
                       const std::string& imageMime, const std::string& imageData, SpaceRecord* out);
bool Store_FindSpace(const std::string& spaceId, SpaceRecord* out);
bool Store_FindSpaceByInviteCode(const std::string& code, SpaceRecord* out);
// "admin", "member" or "" for none.
std::string Store_MemberRole(const std::string& spaceId, const std::string& userId);
bool Store_AddMember(const std::string& spaceId, const std::string& userId);
std::vector<SpaceListEntry> Store_ListSpacesFor(const UserRecord& user);
std::vector<MemberRecord> Store_ListMembers(const std::string& spaceId);
bool Store_GetSpaceImage(const std::string& spaceId, std::string* mime, std::string* data);

// --- Invitations ---
StoreResult Store_CreateInvitation(const std::string& spaceId, const std::string& email, const std::string& invitedBy,
                                   InvitationRecord* out);
bool Store_FindInvitation(const std::string& invitationId, InvitationRecord* out);
bool Store_FindPendingInvitation(const std::string& spaceId, const std::string& email, InvitationRecord* out);
bool Store_SetInvitationStatus(const std::string& invitationId, const std::string& status);

// --- Rooms ---
std::vector<RoomRecord> Store_ListRooms(const std::string& spaceId);
StoreResult Store_CreateRoom(const std::string& spaceId, const std::string& name, const std::string& createdBy,
                             RoomRecord* out);
bool Store_FindRoom(const std::string& spaceId, const std::string& roomId, RoomRecord* out);
bool Store_DeleteRoom(const std::string& roomId);

// --- Chat ---
bool Store_AddMessage(const std::string& spaceId, const UserRecord& sender, const std::string& text,
                      const std::string& createdAt, MessageRecord* out);
// Newest first: up to limit messages of the space with seq < before
// (before 0: from the newest).
std::vector<MessageRecord> Store_MessagesBefore(const std::string& spaceId, int64_t before, int limit);
