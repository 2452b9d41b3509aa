// The service's data: users, sessions, spaces and their members,
// invitations, rooms, chat messages and space images. One set of rules over
// two engines (store_db.h): an SQLite file in the data folder by default, or
// a PostgreSQL database that several instances share. Every query is a
// prepared statement with bound parameters. Used from the service's main
// loop thread.
#pragma once
#include <cstdint>
#include "server/voice/voice_keys.h"
#include "server/voice/voice_tickets.h"

#include <functional>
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
    std::string clientId;  // the sender's own id for it, when it gave one (read by Store_MessagesAfter)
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
// A PostgreSQL database (URL or connection string) with a pool of at most
// poolSize connections; migrates its schema. isNew: it had none yet. The
// reason of a failure (unreachable, refused, a schema newer than this
// binary) goes to stderr and the log.
bool Store_OpenShared(const std::string& databaseUrl, int poolSize, bool* isNew);
void Store_Close();
// True when other instances share the data (Store_OpenShared).
bool Store_Shared();
// False while the database is out of reach (requests are then refused as
// busy); reconnects back off and never block for long.
bool Store_Reachable();
// Notices sent by every instance as it commits, delivered on the main loop;
// onResumed after the listening connection came back from a loss. False
// when the store is not shared.
bool Store_Listen(const std::string& channel, std::function<void(const std::string&)> onNotice,
                  std::function<void()> onResumed);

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
// The same, for a message that carries its sender's own id for it: a second
// message of that sender with that id is not stored again; *out is then the
// stored one and *existed is set.
bool Store_AddMessageOnce(const std::string& spaceId, const UserRecord& sender, const std::string& text,
                          const std::string& createdAt, const std::string& clientId, MessageRecord* out,
                          bool* existed);
// Notices between the instances that share the store, all on one channel
// (instance_notices.h). A new message's notice, "message <spaceId> <seq>",
// is sent by the store as the message commits.
constexpr char kStoreEventsChannel[] = "velto_events";
constexpr char kStoreMessageNotice[] = "message";
// Sends a notice at once; nothing when the store is not shared.
void Store_Publish(const std::string& notice);
// Oldest first: up to limit messages of the space with after < seq <= upTo
// (upTo 0: no upper bound).
std::vector<MessageRecord> Store_MessagesAfter(const std::string& spaceId, int64_t after, int64_t upTo, int limit);
// Newest first: up to limit messages of the space with seq < before
// (before 0: from the newest).
std::vector<MessageRecord> Store_MessagesBefore(const std::string& spaceId, int64_t before, int limit);

// --- Shared by instances (a shared store only) ---
// Voice tickets, keyed by the digest of the ticket (see VoiceTicketTable).
VoiceTicketTable Store_VoiceTicketTable();
// Voice session keys, keyed by the key's id (see VoiceKeyTable). The key
// itself is kept: the voice node that seals the session needs it. It lives
// a ticket's minute.
VoiceKeyTable Store_VoiceKeyTable();

// Voice nodes: each node bumps its row's beat while it runs.
struct VoiceNodeRow {
    std::string name, address;
    int64_t beat = 0;
};
bool Store_BeatVoiceNode(const std::string& name, const std::string& address);
void Store_DeleteVoiceNode(const std::string& name);
std::vector<VoiceNodeRow> Store_ListVoiceNodes();
