// The store's rules, written once over either engine (store_db.h).
#include "server/store.h"

#include "server/input_rules.h"
#include "server/server_crypto.h"
#include "server/service_log.h"
#include "server/store_db.h"

#include <glib.h>
#include <sodium.h>

#include <cstdio>
#include <memory>

// Keeps the server's lasting state (accounts, sessions, spaces, chat, voice tickets and keys) in
// SQL, run against whichever engine was opened into the one shared g_db. An operation builds a
// Query, binds its values in placeholder order and reads rows back by column position, so each
// SELECT list and its reader must change together. Writes that must land together are wrapped in a
// Transaction, and out parameters are filled from them only once the commit has succeeded. An open
// call has to succeed first; without a store, statements report failure. Boolean lookups return
// false both for a missing row and for a failed statement.
static std::unique_ptr<StoreDb> g_db;

/* --- Statements --- */

// One statement: parameters bind in order, and it runs at the first Next()
// or Run(); its rows are read one by one after that.
class Query {
public:
    // Only the pointer is kept, so the SQL text must outlive the query. Callers pass literals or
    // function-local static strings, never a temporary.
    explicit Query(const char* sql) : sql_(sql) {}
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Returns the query so that binds can be chained in the order of the question marks. A value
    // bound after the first Next(), Run() or Status() has no effect, because the statement runs
    // only once.
    Query& Bind(const std::string& value) {
        params_.push_back({DbParam::Text, value, 0});
        return *this;
    }
    Query& Bind(int64_t value) {
        params_.push_back({DbParam::Integer, std::string(), value});
        return *this;
    }
    // The blob tag tells the engine these are raw bytes and not text. The string carries its own
    // length, so zero bytes inside an image are kept.
    Query& BindBlob(const std::string& value) {
        params_.push_back({DbParam::Blob, value, 0});
        return *this;
    }
    // True while a row is available.
    bool Next() {
        // The first call fetches the whole result and later calls only move row_. With two rows it
        // returns true at row_ 0 and at 1, then false with row_ still at 1; with no rows it
        // returns false at once and row_ stays -1.
        if (!ran_) Execute();
        if (row_ + 1 >= static_cast<int>(rows_.size())) return false;
        row_++;
        return true;
    }
    // Runs a statement without rows; false on any error (constraint ones included).
    bool Run() { return Status() == DbStatus::Ok; }
    // Can be asked after Next() returned false without running the statement again, which is how a
    // caller tells an empty result from an error.
    DbStatus Status() {
        if (!ran_) Execute();
        return status_;
    }
    // Valid only after a Next() that returned true: before that row_ is -1 and indexes nothing.
    // The column is not range-checked either, so it must be one the SELECT list has.
    std::string Text(int column) const { return rows_[row_][column]; }
    std::string Blob(int column) const { return rows_[row_][column]; }
    // Rows arrive as text whatever the column type. The GLib parser ignores the process locale and
    // gives 0 for text that is not a number.
    int64_t Int(int column) const { return g_ascii_strtoll(rows_[row_][column].c_str(), nullptr, 10); }

private:
    void Execute() {
        // Set before the call, so a failed statement is not retried: later calls on the same query
        // report the first outcome.
        ran_ = true;
        status_ = g_db ? g_db->Execute(sql_, params_, &rows_) : DbStatus::Failed;
    }
    const char* sql_;
    std::vector<DbParam> params_;
    std::vector<DbRow> rows_;
    int row_ = -1;
    bool ran_ = false;
    DbStatus status_ = DbStatus::Failed;
};

// Conflict is kept apart so callers can tell a refused duplicate from a broken store; any other
// status that is not Ok becomes Failed.
static StoreResult ResultOf(DbStatus status) {
    return status == DbStatus::Ok ? StoreResult::Ok : status == DbStatus::Conflict ? StoreResult::Conflict
                                                                                   : StoreResult::Failed;
}

// A write transaction that rolls back unless committed.
class Transaction {
public:
    // Stays closed when there is no store or Begin fails. Callers must check Ok() before writing,
    // since the statements themselves do not know whether a transaction is open.
    Transaction() { open_ = g_db && g_db->Begin(); }
    ~Transaction() {
        // This is what lets the operations below simply return on an error: any exit before
        // Commit() undoes their earlier writes.
        if (open_) g_db->Rollback();
    }
    bool Commit() {
        if (!open_) return false;
        // Cleared before the commit is tried, so the destructor does not roll back afterwards,
        // even when the commit fails. A second Commit() returns false.
        open_ = false;
        return g_db->Commit();
    }
    bool Ok() const { return open_; }

private:
    bool open_ = false;
};

/* --- Open and close --- */

static bool Opened(std::unique_ptr<StoreDb> db, const std::string& error) {
    // A null store means the engine could not be opened, and the reason is then in error. It goes
    // to the service log and to stderr, and a store opened earlier stays in place.
    if (!db) {
        ServiceLog("Error: %s", error.c_str());
        fprintf(stderr, "velto-server: %s\n", error.c_str());
        return false;
    }
    g_db = std::move(db);
    return true;
}

bool Store_Open(const std::string& dataDir, bool* isNew) {
    std::string error;
    // Opened takes error by reference, so it sees the text written while its other argument was
    // evaluated, whichever of the two comes first.
    return Opened(StoreDb_OpenSqlite(dataDir, isNew, &error), error);
}

bool Store_OpenShared(const std::string& databaseUrl, int poolSize, bool* isNew) {
    std::string error;
    return Opened(StoreDb_OpenPostgres(databaseUrl, poolSize, isNew, &error), error);
}

// Destroys the engine object. Later operations fail through the null check in Query and
// Transaction instead of touching a closed database.
void Store_Close() { g_db.reset(); }

bool Store_Shared() { return g_db && g_db->Shared(); }

bool Store_Reachable() { return g_db && g_db->Reachable(); }

bool Store_Listen(const std::string& channel, std::function<void(const std::string&)> onNotice,
                  std::function<void()> onResumed) {
    return g_db && g_db->Listen(channel, std::move(onNotice), std::move(onResumed));
}

/* --- Users and sessions --- */

static void ReadUser(const Query& query, UserRecord* out) {
    // Relies on the column order id, email, username, password_hash, which both user lookups and
    // the session join select.
    out->id = query.Text(0);
    out->email = query.Text(1);
    out->username = query.Text(2);
    out->passwordHash = query.Text(3);
}

StoreResult Store_CreateUser(const std::string& email, const std::string& username, const std::string& passwordHash,
                             UserRecord* out) {
    UserRecord user{ServerCrypto_NewId("usr_"), email, username, passwordHash};
    Query query("INSERT INTO users(id, email, username, password_hash, created_at) VALUES(?, ?, ?, ?, ?)");
    // Uniqueness is left to the database instead of being looked up first, so two sign-ups racing
    // for one e-mail cannot both pass a check. *out is untouched unless the row went in.
    StoreResult result =
        ResultOf(query.Bind(user.id).Bind(email).Bind(username).Bind(passwordHash).Bind(InputRules_NowIso()).Status());
    if (result != StoreResult::Ok) return result;
    *out = user;
    return StoreResult::Ok;
}

bool Store_FindUserByEmail(const std::string& email, UserRecord* out) {
    Query query("SELECT id, email, username, password_hash FROM users WHERE email = ?");
    if (!query.Bind(email).Next()) return false;
    ReadUser(query, out);
    return true;
}

bool Store_FindUserById(const std::string& id, UserRecord* out) {
    Query query("SELECT id, email, username, password_hash FROM users WHERE id = ?");
    if (!query.Bind(id).Next()) return false;
    ReadUser(query, out);
    return true;
}

// Wall-clock time, because last_used_at is stored and compared after restarts and by other
// instances, where a monotonic clock would mean nothing.
static int64_t NowSeconds() { return g_get_real_time() / G_USEC_PER_SEC; }

// The session rule: a session ends after kStoreSessionIdleSeconds without
// use, and a user keeps at most kStoreMaxSessionsPerUser, the least recently
// used giving way. Run whenever a session opens, so the table stays bounded
// by the users' recent sign-ins.
static void DropStaleSessions(const std::string& userId, int64_t now) {
    // Clears expired sessions of all users, not just this one. A session idle for exactly the
    // limit goes here, and Store_FindSession refuses it too, so both agree on the boundary.
    Query expired("DELETE FROM sessions WHERE last_used_at <= ?");
    expired.Bind(now - kStoreSessionIdleSeconds).Run();
    // Keeps the user's newest sessions and deletes the rest. Times are whole seconds, so rowid
    // breaks ties: with a limit of 2 and uses at 50, 40 and 40, the 50 stays along with the 40
    // that was inserted later.
    Query surplus(
        "DELETE FROM sessions WHERE user_id = ? AND token_digest NOT IN (SELECT token_digest FROM sessions "
        "WHERE user_id = ? ORDER BY last_used_at DESC, rowid DESC LIMIT ?)");
    surplus.Bind(userId).Bind(userId).Bind(static_cast<int64_t>(kStoreMaxSessionsPerUser)).Run();
}

bool Store_CreateSession(const std::string& userId, const std::string& tokenDigest) {
    const int64_t now = NowSeconds();
    {
        Query query("INSERT INTO sessions(token_digest, user_id, created_at, last_used_at) VALUES(?, ?, ?, ?)");
        if (!query.Bind(tokenDigest).Bind(userId).Bind(InputRules_NowIso()).Bind(now).Run()) return false;
    }
    // Runs after the insert so that the new session is counted in the limit; having the latest
    // time and row, it is kept. A failed cleanup does not fail the sign-in.
    DropStaleSessions(userId, now);
    return true;
}

bool Store_FindSession(const std::string& tokenDigest, UserRecord* out) {
    const int64_t now = NowSeconds();
    {
        Query query(
            "SELECT u.id, u.email, u.username, u.password_hash FROM sessions s JOIN users u ON u.id = s.user_id "
            "WHERE s.token_digest = ? AND s.last_used_at > ?");
        // The idle limit is checked in the query itself, so an expired session is refused even
        // while its row still waits for the next cleanup.
        if (!query.Bind(tokenDigest).Bind(now - kStoreSessionIdleSeconds).Next()) return false;
        ReadUser(query, out);
    }
    // The last use is kept to the hour: a request does not cost a write.
    Query touch("UPDATE sessions SET last_used_at = ? WHERE token_digest = ? AND last_used_at < ?");
    // A session last stored at 10:00:00 is not written again until a request at 11:00:01 or later.
    // The stored time can therefore lag real use by up to an hour, and the idle limit counts from
    // the stored one. A failed update does not refuse the request.
    touch.Bind(now).Bind(tokenDigest).Bind(now - 3600).Run();
    return true;
}

void Store_DeleteSession(const std::string& tokenDigest) {
    Query query("DELETE FROM sessions WHERE token_digest = ?");
    query.Bind(tokenDigest).Run();
}

/* --- Spaces --- */

static const char* kSpaceColumns =
    "s.id, s.name, s.description, s.admin_user_id, s.invite_code, "
    "EXISTS(SELECT 1 FROM space_images i WHERE i.space_id = s.id)";

// Column positions follow kSpaceColumns. A query that adds columns of its own must append them, so
// they start at 6, as the invitation id does in Store_ListSpacesFor.
static void ReadSpace(const Query& query, SpaceRecord* out) {
    out->id = query.Text(0);
    out->name = query.Text(1);
    out->description = query.Text(2);
    out->adminUserId = query.Text(3);
    out->inviteCode = query.Text(4);
    out->hasImage = query.Int(5) != 0;
}

// Someone who is already a member keeps the existing role and join time, and the call still
// succeeds. An admin who joins again as "member" therefore stays admin.
static bool InsertMember(const std::string& spaceId, const std::string& userId, const char* role) {
    Query query("INSERT INTO space_members(space_id, user_id, role, joined_at) VALUES(?, ?, ?, ?) "
                "ON CONFLICT DO NOTHING");
    return query.Bind(spaceId).Bind(userId).Bind(std::string(role)).Bind(InputRules_NowIso()).Run();
}

static StoreResult InsertRoom(const std::string& spaceId, const std::string& name, const std::string& createdBy,
                              RoomRecord* out) {
    RoomRecord room{ServerCrypto_NewId("room_"), spaceId, name, createdBy, InputRules_NowIso()};
    Query query("INSERT INTO rooms(id, space_id, name, created_by, created_at) VALUES(?, ?, ?, ?, ?)");
    StoreResult result = ResultOf(query.Bind(room.id).Bind(spaceId).Bind(name).Bind(createdBy).Bind(room.createdAt).Status());
    if (result != StoreResult::Ok) return result;
    // out may be null, as when the first room of a new space is made and nobody needs the record.
    if (out) *out = room;
    return StoreResult::Ok;
}

bool Store_CreateSpace(const std::string& name, const std::string& description, const std::string& adminUserId,
                       const std::string& imageMime, const std::string& imageData, SpaceRecord* out) {
    // The space, its admin's membership, the first room and the image are one unit: a failure at
    // any step returns early and leaves none of them behind.
    Transaction transaction;
    if (!transaction.Ok()) return false;
    SpaceRecord space{ServerCrypto_NewId("spc_"), name, description, adminUserId, "", !imageData.empty()};
    // A fresh code collides only by rare chance; try a few.
    bool inserted = false;
    for (int attempt = 0; attempt < 8 && !inserted; attempt++) {
        space.inviteCode = ServerCrypto_NewInviteCode();
        // A taken code skips the row instead of failing, which would end the
        // whole transaction on PostgreSQL.
        Query query(
            "INSERT INTO spaces(id, name, description, admin_user_id, invite_code, created_at) VALUES(?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(invite_code) DO NOTHING RETURNING id");
        query.Bind(space.id).Bind(name).Bind(description).Bind(adminUserId).Bind(space.inviteCode).Bind(InputRules_NowIso());
        // RETURNING yields a row only if the insert happened. No row with status Ok means the code
        // was taken, so the loop tries another; any other status ends the attempt.
        if (query.Next()) inserted = true;
        else if (query.Status() != DbStatus::Ok) return false;
    }
    // Also reached when all eight codes were taken, in which case nothing is kept.
    if (!inserted || !InsertMember(space.id, adminUserId, "admin")) return false;
    if (InsertRoom(space.id, "General", adminUserId, nullptr) != StoreResult::Ok) return false;
    if (!imageData.empty()) {
        Query query("INSERT INTO space_images(space_id, mime, data) VALUES(?, ?, ?)");
        if (!query.Bind(space.id).Bind(imageMime).BindBlob(imageData).Run()) return false;
    }
    if (!transaction.Commit()) return false;
    *out = space;
    return true;
}

bool Store_FindSpace(const std::string& spaceId, SpaceRecord* out) {
    // Built on the first call and kept for the life of the process, which the query needs because
    // it holds only the pointer.
    static const std::string sql = std::string("SELECT ") + kSpaceColumns + " FROM spaces s WHERE s.id = ?";
    Query query(sql.c_str());
    if (!query.Bind(spaceId).Next()) return false;
    ReadSpace(query, out);
    return true;
}

bool Store_FindSpaceByInviteCode(const std::string& code, SpaceRecord* out) {
    static const std::string sql = std::string("SELECT ") + kSpaceColumns + " FROM spaces s WHERE s.invite_code = ?";
    Query query(sql.c_str());
    if (!query.Bind(code).Next()) return false;
    ReadSpace(query, out);
    return true;
}

// An empty string means that no membership was read, so callers can use it as the test for not
// belonging to the space.
std::string Store_MemberRole(const std::string& spaceId, const std::string& userId) {
    Query query("SELECT role FROM space_members WHERE space_id = ? AND user_id = ?");
    return query.Bind(spaceId).Bind(userId).Next() ? query.Text(0) : std::string();
}

bool Store_AddMember(const std::string& spaceId, const std::string& userId) {
    Transaction transaction;
    // Joining twice is harmless: the insert then does nothing and the invitation is still settled.
    if (!transaction.Ok() || !InsertMember(spaceId, userId, "member")) return false;
    // Joining (by code or by accepting) settles any invitation still open for this user.
    Query query(
        "UPDATE invitations SET status = 'accepted' WHERE space_id = ? AND status = 'pending' "
        "AND email = (SELECT email FROM users WHERE id = ?)");
    // Matching no invitation is not an error, so a user who joined by code without being invited
    // still gets through to the commit.
    if (!query.Bind(spaceId).Bind(userId).Run()) return false;
    return transaction.Commit();
}

// Lists the user's own spaces first, in the order they were joined, then the spaces with an open
// invitation, oldest first.
std::vector<SpaceListEntry> Store_ListSpacesFor(const UserRecord& user) {
    std::vector<SpaceListEntry> list;
    {
        static const std::string sql = std::string("SELECT ") + kSpaceColumns +
                                       " FROM space_members m JOIN spaces s ON s.id = m.space_id"
                                       " WHERE m.user_id = ? ORDER BY m.rowid";
        Query query(sql.c_str());
        query.Bind(user.id);
        while (query.Next()) {
            SpaceListEntry entry;
            ReadSpace(query, &entry.space);
            list.push_back(entry);
        }
    }
    // The NOT EXISTS keeps a space from appearing twice when a member still has a pending
    // invitation to it. Invitations are matched by e-mail and not by user id, so one may have been
    // made before the account existed.
    static const std::string invitedSql = std::string("SELECT ") + kSpaceColumns +
                                          ", i.id FROM invitations i JOIN spaces s ON s.id = i.space_id"
                                          " WHERE i.email = ? AND i.status = 'pending'"
                                          " AND NOT EXISTS(SELECT 1 FROM space_members m"
                                          " WHERE m.space_id = s.id AND m.user_id = ?) ORDER BY i.rowid";
    Query query(invitedSql.c_str());
    query.Bind(user.email).Bind(user.id);
    while (query.Next()) {
        SpaceListEntry entry;
        ReadSpace(query, &entry.space);
        // Only invited entries get this id; for the user's own spaces it stays at its default.
        entry.invitationId = query.Text(6);
        list.push_back(entry);
    }
    return list;
}

// Ordered by the membership's rowid, so members appear in the order they joined. An empty list can
// also mean that the query failed.
std::vector<MemberRecord> Store_ListMembers(const std::string& spaceId) {
    std::vector<MemberRecord> members;
    Query query(
        "SELECT u.id, u.username, u.email, m.role FROM space_members m JOIN users u ON u.id = m.user_id "
        "WHERE m.space_id = ? ORDER BY m.rowid");
    query.Bind(spaceId);
    while (query.Next()) members.push_back({query.Text(0), query.Text(1), query.Text(2), query.Text(3)});
    return members;
}

bool Store_GetSpaceImage(const std::string& spaceId, std::string* mime, std::string* data) {
    Query query("SELECT mime, data FROM space_images WHERE space_id = ?");
    if (!query.Bind(spaceId).Next()) return false;
    *mime = query.Text(0);
    *data = query.Blob(1);
    return true;
}

/* --- Invitations --- */

static void ReadInvitation(const Query& query, InvitationRecord* out) {
    out->id = query.Text(0);
    out->spaceId = query.Text(1);
    out->email = query.Text(2);
    out->invitedByUserId = query.Text(3);
    out->status = query.Text(4);
}

StoreResult Store_CreateInvitation(const std::string& spaceId, const std::string& email, const std::string& invitedBy,
                                   InvitationRecord* out) {
    InvitationRecord existing;
    // Only a pending invitation blocks a new one. After one has been accepted or otherwise
    // settled, the same address can be invited to the space again.
    if (Store_FindPendingInvitation(spaceId, email, &existing)) return StoreResult::Conflict;
    InvitationRecord invitation{ServerCrypto_NewId("inv_"), spaceId, email, invitedBy, "pending"};
    Query query("INSERT INTO invitations(id, space_id, email, invited_by, status, created_at) VALUES(?, ?, ?, ?, ?, ?)");
    if (!query.Bind(invitation.id).Bind(spaceId).Bind(email).Bind(invitedBy).Bind(invitation.status)
             .Bind(InputRules_NowIso()).Run())
        return StoreResult::Failed;
    *out = invitation;
    return StoreResult::Ok;
}

bool Store_FindInvitation(const std::string& invitationId, InvitationRecord* out) {
    Query query("SELECT id, space_id, email, invited_by, status FROM invitations WHERE id = ?");
    if (!query.Bind(invitationId).Next()) return false;
    ReadInvitation(query, out);
    return true;
}

bool Store_FindPendingInvitation(const std::string& spaceId, const std::string& email, InvitationRecord* out) {
    Query query(
        "SELECT id, space_id, email, invited_by, status FROM invitations "
        "WHERE space_id = ? AND email = ? AND status = 'pending'");
    if (!query.Bind(spaceId).Bind(email).Next()) return false;
    ReadInvitation(query, out);
    return true;
}

bool Store_SetInvitationStatus(const std::string& invitationId, const std::string& status) {
    // The status is stored as given, and only the exact text 'pending' counts as open elsewhere.
    // An unknown id changes no row and still returns true.
    Query query("UPDATE invitations SET status = ? WHERE id = ?");
    return query.Bind(status).Bind(invitationId).Run();
}

/* --- Rooms --- */

std::vector<RoomRecord> Store_ListRooms(const std::string& spaceId) {
    std::vector<RoomRecord> rooms;
    Query query("SELECT id, space_id, name, created_by, created_at FROM rooms WHERE space_id = ? ORDER BY rowid");
    query.Bind(spaceId);
    while (query.Next()) rooms.push_back({query.Text(0), query.Text(1), query.Text(2), query.Text(3), query.Text(4)});
    return rooms;
}

StoreResult Store_CreateRoom(const std::string& spaceId, const std::string& name, const std::string& createdBy,
                             RoomRecord* out) {
    return InsertRoom(spaceId, name, createdBy, out);
}

bool Store_FindRoom(const std::string& spaceId, const std::string& roomId, RoomRecord* out) {
    // Both ids must match, so a room id from another space is not found. This lets a caller who
    // has checked membership of the space rely on the result.
    Query query("SELECT id, space_id, name, created_by, created_at FROM rooms WHERE space_id = ? AND id = ?");
    if (!query.Bind(spaceId).Bind(roomId).Next()) return false;
    *out = {query.Text(0), query.Text(1), query.Text(2), query.Text(3), query.Text(4)};
    return true;
}

bool Store_DeleteRoom(const std::string& roomId) {
    Query query("DELETE FROM rooms WHERE id = ?");
    // Deleting a room that is already gone counts as success, so false means the statement failed.
    return query.Bind(roomId).Run();
}

/* --- Chat --- */

static std::string MessageNotice(const MessageRecord& message) {
    // For space spc_a and message 42 this is the notice word, then "spc_a 42", separated by single
    // spaces. The text is not included, so a receiver has to read the message from the store.
    return std::string(kStoreMessageNotice) + " " + message.spaceId + " " + std::to_string(message.seq);
}

// Inside a transaction of the caller's.
static bool InsertMessage(const std::string& spaceId, const UserRecord& sender, const std::string& text,
                          const std::string& createdAt, MessageRecord* out) {
    // One writer per space at a time: a space's messages then commit in the
    // order of their numbers, and the notices to other instances (sent at
    // commit) come in that order too. The order never depends on a clock.
    g_db->LockKey("messages " + spaceId);
    // The insert is what assigns seq, so the lock has to be held before it. Otherwise a writer
    // with a lower number could commit after a higher one, and a reader that had moved past the
    // higher number would miss it.
    Query query(
        "INSERT INTO messages(space_id, sender_user_id, sender_name, text, created_at) VALUES(?, ?, ?, ?, ?) "
        "RETURNING seq");
    if (!query.Bind(spaceId).Bind(sender.id).Bind(sender.username).Bind(text).Bind(createdAt).Next()) return false;
    *out = MessageRecord{query.Int(0), spaceId, sender.id, sender.username, text, createdAt, ""};
    g_db->Notify(kStoreEventsChannel, MessageNotice(*out));
    return true;
}

bool Store_AddMessage(const std::string& spaceId, const UserRecord& sender, const std::string& text,
                      const std::string& createdAt, MessageRecord* out) {
    Transaction transaction;
    MessageRecord message;
    // Each step runs only if the one before it succeeded, and the message stays in a local until
    // the commit, so *out never shows a message that was rolled back.
    if (!transaction.Ok() || !InsertMessage(spaceId, sender, text, createdAt, &message) || !transaction.Commit())
        return false;
    *out = message;
    return true;
}

bool Store_AddMessageOnce(const std::string& spaceId, const UserRecord& sender, const std::string& text,
                          const std::string& createdAt, const std::string& clientId, MessageRecord* out,
                          bool* existed) {
    *existed = false;
    Transaction transaction;
    if (!transaction.Ok()) return false;
    // A resend that races its first send (two connections, two instances) waits its turn.
    g_db->LockKey("message-id " + sender.id);
    {
        // Looked up by sender and client id together, so two users may use the same id without
        // meeting. The space is not part of the key: a repeated id returns the first message with
        // the space it was sent to.
        Query query(
            "SELECT m.seq, m.space_id, m.sender_user_id, m.sender_name, m.text, m.created_at FROM message_client_ids c "
            "JOIN messages m ON m.seq = c.seq WHERE c.sender_user_id = ? AND c.client_id = ?");
        query.Bind(sender.id).Bind(clientId);
        if (query.Next()) {
            *out = {query.Int(0), query.Text(1), query.Text(2), query.Text(3), query.Text(4), query.Text(5), clientId};
            *existed = true;
            // Leaves without a commit. Nothing has been written, so the rollback in the destructor
            // only ends the transaction.
            return true;
        }
    }
    // The message and its id go in together or not at all.
    MessageRecord message;
    // This takes the space's lock while the sender's is already held. Keep that order in new code:
    // taking the two the other way round could make two senders wait for each other.
    if (!InsertMessage(spaceId, sender, text, createdAt, &message)) return false;
    Query query("INSERT INTO message_client_ids(sender_user_id, client_id, seq) VALUES(?, ?, ?)");
    if (!query.Bind(sender.id).Bind(clientId).Bind(message.seq).Run() || !transaction.Commit()) return false;
    *out = message;
    // InsertMessage leaves the client id empty, so it is filled in here, after the copy.
    out->clientId = clientId;
    return true;
}

// Sends on the same channel as message notices, but apart from any message insert. With no store
// open the notice is dropped.
void Store_Publish(const std::string& notice) {
    if (g_db) g_db->Notify(kStoreEventsChannel, notice);
}

std::vector<MessageRecord> Store_MessagesAfter(const std::string& spaceId, int64_t after, int64_t upTo, int limit) {
    std::vector<MessageRecord> messages;
    // The left join keeps messages sent without a client id, which come back with an empty one.
    Query query(
        "SELECT m.seq, m.space_id, m.sender_user_id, m.sender_name, m.text, m.created_at, COALESCE(c.client_id, '') "
        "FROM messages m LEFT JOIN message_client_ids c ON c.seq = m.seq "
        "WHERE m.space_id = ? AND m.seq > ? AND m.seq <= ? ORDER BY m.seq LIMIT ?");
    // after is exclusive and upTo inclusive: 10 and 12 give messages 11 and 12. An upTo of 0 or
    // less means no upper end. The limit keeps the oldest matches, so a caller can go on from the
    // last seq it received.
    query.Bind(spaceId).Bind(after).Bind(upTo > 0 ? upTo : INT64_MAX).Bind(static_cast<int64_t>(limit));
    while (query.Next())
        messages.push_back({query.Int(0), query.Text(1), query.Text(2), query.Text(3), query.Text(4), query.Text(5),
                            query.Text(6)});
    return messages;
}

std::vector<MessageRecord> Store_MessagesBefore(const std::string& spaceId, int64_t before, int limit) {
    std::vector<MessageRecord> messages;
    // Returns the newest first, unlike Store_MessagesAfter. With messages 1 to 5, a before of 4
    // and a limit of 2 give 3, then 2; a before of 0 or less starts at the latest message. Client
    // ids are not looked up here.
    Query query(
        "SELECT seq, space_id, sender_user_id, sender_name, text, created_at FROM messages "
        "WHERE space_id = ? AND seq < ? ORDER BY seq DESC LIMIT ?");
    query.Bind(spaceId).Bind(before > 0 ? before : INT64_MAX).Bind(static_cast<int64_t>(limit));
    while (query.Next())
        messages.push_back({query.Int(0), query.Text(1), query.Text(2), query.Text(3), query.Text(4), query.Text(5), ""});
    return messages;
}

/* --- Voice tickets and voice nodes --- */

static bool PutVoiceTicket(const std::string& ticket, const VoiceTicketRow& row, int keepPerUser,
                           int64_t expiredBeforeMs) {
    // Expired tickets are cleared whenever a new one is stored, so the table needs no timer of its
    // own. A failure here does not stop the new ticket.
    Query expired("DELETE FROM voice_tickets WHERE issued_at_ms < ?");
    expired.Bind(expiredBeforeMs).Run();
    // The other members' names, one a line (a user name holds no line break).
    std::string others;
    // Each name ends with a line break: ann and bob become "ann", break, "bob", break.
    // FindVoiceTicket relies on this form when it splits the text again.
    for (const std::string& name : row.holder.otherMembers) others += name + "\n";
    Query insert(
        "INSERT INTO voice_tickets(ticket_digest, room_id, user_id, username, other_members, issued_at_ms, bound_to) "
        "VALUES(?, ?, ?, ?, ?, ?, '0')");
    // Only a digest of the ticket is stored, so every lookup has to digest the ticket it is given
    // in the same way. A new row starts with bound_to '0', meaning that no address has claimed it
    // yet.
    if (!insert.Bind(ServerCrypto_TokenDigest(ticket)).Bind(row.roomId).Bind(row.holder.userId)
             .Bind(row.holder.username).Bind(others).Bind(row.issuedAtMs).Run())
        return false;
    // The user's newest few stay; older ones give way.
    Query trim(
        "DELETE FROM voice_tickets WHERE ticket_digest IN (SELECT ticket_digest FROM voice_tickets WHERE user_id = ? "
        "ORDER BY issued_at_ms DESC LIMIT 1000000 OFFSET ?)");
    // The offset skips the newest keepPerUser tickets and deletes what follows: with 5 tickets and
    // a keepPerUser of 3, the 2 oldest go. The large LIMIT is there because SQLite accepts OFFSET
    // only after a LIMIT.
    return trim.Bind(row.holder.userId).Bind(static_cast<int64_t>(keepPerUser)).Run();
}

static bool FindVoiceTicket(const std::string& ticket, VoiceTicketRow* out) {
    Query query(
        "SELECT room_id, user_id, username, other_members, issued_at_ms, bound_to FROM voice_tickets "
        "WHERE ticket_digest = ?");
    // Age is not checked here. The issue time is returned in the row, and judging it is up to the
    // caller.
    if (!query.Bind(ServerCrypto_TokenDigest(ticket)).Next()) return false;
    out->roomId = query.Text(0);
    out->holder = VoiceTicketHolder{query.Text(1), query.Text(2), {}};
    gchar** names = g_strsplit(query.Text(3).c_str(), "\n", -1);
    // The list ends with a null pointer. The break after the last name leaves an empty piece at
    // the end, which is skipped, and a ticket with no other members gives an empty list.
    for (gchar** name = names; *name; name++)
        if (**name) out->holder.otherMembers.push_back(*name);
    g_strfreev(names);
    out->issuedAtMs = query.Int(4);
    // Parsed as unsigned, since an address key can use all 64 bits and the upper half would not
    // fit a signed number.
    out->boundTo = g_ascii_strtoull(query.Text(5).c_str(), nullptr, 10);
    return true;
}

static bool BindVoiceTicket(const std::string& ticket, uint64_t addressKey) {
    // Kept as decimal text because a signed 64-bit column could not hold every key. The comparison
    // in the statement is then between equal strings.
    std::string key = std::to_string(addressKey);
    // Test and claim are one statement, so two addresses racing for a ticket cannot both win. The
    // first takes it, the same address may claim it again, and another matches no row and gets
    // false.
    Query query(
        "UPDATE voice_tickets SET bound_to = ? WHERE ticket_digest = ? AND (bound_to = '0' OR bound_to = ?) "
        "RETURNING room_id");
    return query.Bind(key).Bind(ServerCrypto_TokenDigest(ticket)).Bind(key).Next();
}

static void EraseVoiceTicket(const std::string& ticket) {
    Query query("DELETE FROM voice_tickets WHERE ticket_digest = ?");
    query.Bind(ServerCrypto_TokenDigest(ticket)).Run();
}

VoiceTicketTable Store_VoiceTicketTable() {
    // The entries are positional: put, find, bind and erase must stay in the order of the table's
    // fields.
    return {PutVoiceTicket, FindVoiceTicket, BindVoiceTicket, EraseVoiceTicket};
}

static std::string KeyIdHex(const uint8_t keyId[kVoiceKeyIdBytes]) {
    // Two hex digits for each byte, plus the closing zero that sodium_bin2hex writes.
    char hex[2 * kVoiceKeyIdBytes + 1];
    sodium_bin2hex(hex, sizeof(hex), keyId, kVoiceKeyIdBytes);
    return hex;
}

static bool PutVoiceKey(const uint8_t keyId[kVoiceKeyIdBytes], const VoiceKey& key, int64_t issuedAtMs,
                        int64_t expiredBeforeMs) {
    // As with tickets, storing a new key also clears the expired ones.
    Query expired("DELETE FROM voice_keys WHERE issued_at_ms < ?");
    expired.Bind(expiredBeforeMs).Run();
    char keyHex[kVoiceKeyHexChars + 1];
    VoiceSeal_KeyToHex(key, keyHex);
    Query insert("INSERT INTO voice_keys(key_id, voice_key, issued_at_ms, bound_to) VALUES(?, ?, ?, '0')");
    // The outcome is held in a variable so that the hex buffer is wiped whether or not the insert
    // worked. sodium_memzero is used because a plain memset before a return may be optimized away.
    const bool stored = insert.Bind(KeyIdHex(keyId)).Bind(std::string(keyHex)).Bind(issuedAtMs).Run();
    sodium_memzero(keyHex, sizeof(keyHex));
    return stored;
}

static bool ClaimVoiceKey(const uint8_t keyId[kVoiceKeyIdBytes], uint64_t addressKey, int64_t issuedSinceMs,
                          VoiceKey* out) {
    std::string socket = std::to_string(addressKey);
    // Works like the ticket claim, with the age limit in the same statement, so a key cannot
    // expire between check and claim. A key issued exactly at issuedSinceMs is still accepted, and
    // the address that holds it may fetch it again.
    Query query(
        "UPDATE voice_keys SET bound_to = ? WHERE key_id = ? AND issued_at_ms >= ? AND (bound_to = '0' OR bound_to = ?) "
        "RETURNING voice_key");
    if (!query.Bind(socket).Bind(KeyIdHex(keyId)).Bind(issuedSinceMs).Bind(socket).Next()) return false;
    std::string keyHex = query.Text(0);
    // The result is kept until the text has been wiped. It is false when the stored text does not
    // parse as a key, so out may be used only on true.
    const bool read = VoiceSeal_KeyFromHex(keyHex.c_str(), out);
    sodium_memzero(keyHex.data(), keyHex.size());
    return read;
}

VoiceKeyTable Store_VoiceKeyTable() { return {PutVoiceKey, ClaimVoiceKey}; }

bool Store_BeatVoiceNode(const std::string& name, const std::string& address) {
    // beat is a counter and not a time: a node's first call stores 1, later calls 2, 3 and so on.
    // A watcher can tell that a node is alive by seeing the number change, without comparing
    // clocks between machines. The address is refreshed on each beat.
    Query query(
        "INSERT INTO voice_nodes(name, address, beat) VALUES(?, ?, 1) "
        "ON CONFLICT(name) DO UPDATE SET address = excluded.address, beat = voice_nodes.beat + 1");
    return query.Bind(name).Bind(address).Run();
}

// Removes the node's row and its counter with it, so a node that comes back under the same name
// starts again at 1.
void Store_DeleteVoiceNode(const std::string& name) {
    Query query("DELETE FROM voice_nodes WHERE name = ?");
    query.Bind(name).Run();
}

std::vector<VoiceNodeRow> Store_ListVoiceNodes() {
    std::vector<VoiceNodeRow> nodes;
    // Ordered by name, so instances that read the same rows see the nodes in the same order.
    Query query("SELECT name, address, beat FROM voice_nodes ORDER BY name");
    while (query.Next()) nodes.push_back({query.Text(0), query.Text(1), query.Int(2)});
    return nodes;
}
