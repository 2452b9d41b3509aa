// SQLite storage of the service.
#include "server/store.h"

#include "server/input_rules.h"
#include "server/server_crypto.h"
#include "server/service_log.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sqlite3.h>

#include <unordered_map>

static sqlite3* g_db = nullptr;
// Prepared statements, prepared once per SQL text and reused.
static std::unordered_map<const char*, sqlite3_stmt*> g_statements;

static const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS users(
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  username TEXT NOT NULL,
  password_hash TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  token_digest TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  last_used_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS spaces(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  admin_user_id TEXT NOT NULL REFERENCES users(id),
  invite_code TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS space_members(
  space_id TEXT NOT NULL REFERENCES spaces(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  joined_at TEXT NOT NULL,
  PRIMARY KEY(space_id, user_id));
CREATE TABLE IF NOT EXISTS invitations(
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL REFERENCES spaces(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  invited_by TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS invitations_by_email ON invitations(email, status);
CREATE TABLE IF NOT EXISTS rooms(
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL REFERENCES spaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE(space_id, name));
CREATE TABLE IF NOT EXISTS messages(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  space_id TEXT NOT NULL REFERENCES spaces(id) ON DELETE CASCADE,
  sender_user_id TEXT NOT NULL,
  sender_name TEXT NOT NULL,
  text TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS messages_by_space ON messages(space_id, seq);
CREATE TABLE IF NOT EXISTS space_images(
  space_id TEXT PRIMARY KEY REFERENCES spaces(id) ON DELETE CASCADE,
  mime TEXT NOT NULL,
  data BLOB NOT NULL);
)SQL";

/* --- Statements --- */

// One use of a cached prepared statement; parameters bind in order and the
// statement is reset when the query goes out of scope.
class Query {
public:
    explicit Query(const char* sql) {
        auto found = g_statements.find(sql);
        if (found != g_statements.end()) {
            stmt_ = found->second;
        } else if (g_db && sqlite3_prepare_v2(g_db, sql, -1, &stmt_, nullptr) == SQLITE_OK) {
            g_statements[sql] = stmt_;
        } else {
            ServiceLog("Error: database statement failed to prepare: %s", g_db ? sqlite3_errmsg(g_db) : "closed");
            stmt_ = nullptr;
        }
    }
    ~Query() {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& Bind(const std::string& value) {
        if (stmt_) sqlite3_bind_text(stmt_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Query& Bind(int64_t value) {
        if (stmt_) sqlite3_bind_int64(stmt_, ++index_, value);
        return *this;
    }
    Query& BindBlob(const std::string& value) {
        if (stmt_) sqlite3_bind_blob(stmt_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while a row is available.
    bool Next() {
        if (!stmt_) return false;
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) Report(rc);
        return false;
    }
    // Runs a statement without rows; false on any error (constraint ones included).
    bool Run() { return RunCode() == SQLITE_DONE; }
    int RunCode() {
        if (!stmt_) return SQLITE_ERROR;
        int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_DONE && (rc & 0xff) != SQLITE_CONSTRAINT) Report(rc);
        return rc;
    }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column))
                    : std::string();
    }
    std::string Blob(int column) const {
        const void* data = sqlite3_column_blob(stmt_, column);
        return data ? std::string(static_cast<const char*>(data), sqlite3_column_bytes(stmt_, column)) : std::string();
    }
    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    static void Report(int rc) { ServiceLog("Error: database step failed (%d): %s", rc, sqlite3_errmsg(g_db)); }
    sqlite3_stmt* stmt_ = nullptr;
    int index_ = 0;
};

static bool Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(g_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        ServiceLog("Error: database: %s", message ? message : "unknown error");
        sqlite3_free(message);
        return false;
    }
    return true;
}

// A write transaction that rolls back unless committed.
class Transaction {
public:
    Transaction() { open_ = Exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (open_) Exec("ROLLBACK");
    }
    bool Commit() {
        if (!open_) return false;
        open_ = false;
        return Exec("COMMIT");
    }
    bool Ok() const { return open_; }

private:
    bool open_ = false;
};

/* --- Open and close --- */

// Sessions made before they kept their last use get it from their start.
static bool AddSessionLastUse() {
    bool present = false;
    {
        Query columns("SELECT 1 FROM pragma_table_info('sessions') WHERE name = 'last_used_at'");
        present = columns.Next();
    }
    if (!present &&
        (!Exec("ALTER TABLE sessions ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT 0") ||
         !Exec("UPDATE sessions SET last_used_at = COALESCE(CAST(strftime('%s', created_at) AS INTEGER), 0)")))
        return false;
    return Exec("CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id, last_used_at)");
}

bool Store_Open(const std::string& dataDir, bool* isNew) {
    if (g_mkdir_with_parents(dataDir.c_str(), 0700) != 0) {
        ServiceLog("Error: cannot create data folder %s", dataDir.c_str());
        return false;
    }
    std::string path = dataDir + "/velto.db";
    *isNew = !g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
    if (sqlite3_open_v2(path.c_str(), &g_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        ServiceLog("Error: cannot open database %s: %s", path.c_str(), g_db ? sqlite3_errmsg(g_db) : "");
        Store_Close();
        return false;
    }
    g_chmod(path.c_str(), 0600);
    sqlite3_busy_timeout(g_db, 5000);
    if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL") || !Exec("PRAGMA foreign_keys=ON") ||
        !Exec(kSchema) || !AddSessionLastUse()) {
        Store_Close();
        return false;
    }
    return true;
}

void Store_Close() {
    for (auto& entry : g_statements) sqlite3_finalize(entry.second);
    g_statements.clear();
    if (g_db) sqlite3_close(g_db);
    g_db = nullptr;
}

/* --- Users and sessions --- */

static void ReadUser(const Query& query, UserRecord* out) {
    out->id = query.Text(0);
    out->email = query.Text(1);
    out->username = query.Text(2);
    out->passwordHash = query.Text(3);
}

StoreResult Store_CreateUser(const std::string& email, const std::string& username, const std::string& passwordHash,
                             UserRecord* out) {
    UserRecord user{ServerCrypto_NewId("usr_"), email, username, passwordHash};
    Query query("INSERT INTO users(id, email, username, password_hash, created_at) VALUES(?, ?, ?, ?, ?)");
    int rc = query.Bind(user.id).Bind(email).Bind(username).Bind(passwordHash).Bind(InputRules_NowIso()).RunCode();
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return StoreResult::Conflict;
    if (rc != SQLITE_DONE) return StoreResult::Failed;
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

static int64_t NowSeconds() { return g_get_real_time() / G_USEC_PER_SEC; }

// The session rule: a session ends after kStoreSessionIdleSeconds without
// use, and a user keeps at most kStoreMaxSessionsPerUser, the least recently
// used giving way. Run whenever a session opens, so the table stays bounded
// by the users' recent sign-ins.
static void DropStaleSessions(const std::string& userId, int64_t now) {
    Query expired("DELETE FROM sessions WHERE last_used_at <= ?");
    expired.Bind(now - kStoreSessionIdleSeconds).Run();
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
    DropStaleSessions(userId, now);
    return true;
}

bool Store_FindSession(const std::string& tokenDigest, UserRecord* out) {
    const int64_t now = NowSeconds();
    {
        Query query(
            "SELECT u.id, u.email, u.username, u.password_hash FROM sessions s JOIN users u ON u.id = s.user_id "
            "WHERE s.token_digest = ? AND s.last_used_at > ?");
        if (!query.Bind(tokenDigest).Bind(now - kStoreSessionIdleSeconds).Next()) return false;
        ReadUser(query, out);
    }
    // The last use is kept to the hour: a request does not cost a write.
    Query touch("UPDATE sessions SET last_used_at = ? WHERE token_digest = ? AND last_used_at < ?");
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

static void ReadSpace(const Query& query, SpaceRecord* out) {
    out->id = query.Text(0);
    out->name = query.Text(1);
    out->description = query.Text(2);
    out->adminUserId = query.Text(3);
    out->inviteCode = query.Text(4);
    out->hasImage = query.Int(5) != 0;
}

static bool InsertMember(const std::string& spaceId, const std::string& userId, const char* role) {
    Query query("INSERT OR IGNORE INTO space_members(space_id, user_id, role, joined_at) VALUES(?, ?, ?, ?)");
    return query.Bind(spaceId).Bind(userId).Bind(std::string(role)).Bind(InputRules_NowIso()).Run();
}

static StoreResult InsertRoom(const std::string& spaceId, const std::string& name, const std::string& createdBy,
                              RoomRecord* out) {
    RoomRecord room{ServerCrypto_NewId("room_"), spaceId, name, createdBy, InputRules_NowIso()};
    Query query("INSERT INTO rooms(id, space_id, name, created_by, created_at) VALUES(?, ?, ?, ?, ?)");
    int rc = query.Bind(room.id).Bind(spaceId).Bind(name).Bind(createdBy).Bind(room.createdAt).RunCode();
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return StoreResult::Conflict;
    if (rc != SQLITE_DONE) return StoreResult::Failed;
    if (out) *out = room;
    return StoreResult::Ok;
}

bool Store_CreateSpace(const std::string& name, const std::string& description, const std::string& adminUserId,
                       const std::string& imageMime, const std::string& imageData, SpaceRecord* out) {
    Transaction transaction;
    if (!transaction.Ok()) return false;
    SpaceRecord space{ServerCrypto_NewId("spc_"), name, description, adminUserId, "", !imageData.empty()};
    // A fresh code collides only by rare chance; try a few.
    bool inserted = false;
    for (int attempt = 0; attempt < 8 && !inserted; attempt++) {
        space.inviteCode = ServerCrypto_NewInviteCode();
        Query query(
            "INSERT INTO spaces(id, name, description, admin_user_id, invite_code, created_at) VALUES(?, ?, ?, ?, ?, ?)");
        int rc = query.Bind(space.id).Bind(name).Bind(description).Bind(adminUserId).Bind(space.inviteCode)
                     .Bind(InputRules_NowIso()).RunCode();
        if (rc == SQLITE_DONE) inserted = true;
        else if ((rc & 0xff) != SQLITE_CONSTRAINT) return false;
    }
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

std::string Store_MemberRole(const std::string& spaceId, const std::string& userId) {
    Query query("SELECT role FROM space_members WHERE space_id = ? AND user_id = ?");
    return query.Bind(spaceId).Bind(userId).Next() ? query.Text(0) : std::string();
}

bool Store_AddMember(const std::string& spaceId, const std::string& userId) {
    Transaction transaction;
    if (!transaction.Ok() || !InsertMember(spaceId, userId, "member")) return false;
    // Joining (by code or by accepting) settles any invitation still open for this user.
    Query query(
        "UPDATE invitations SET status = 'accepted' WHERE space_id = ? AND status = 'pending' "
        "AND email = (SELECT email FROM users WHERE id = ?)");
    if (!query.Bind(spaceId).Bind(userId).Run()) return false;
    return transaction.Commit();
}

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
        entry.invitationId = query.Text(6);
        list.push_back(entry);
    }
    return list;
}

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
    Query query("SELECT id, space_id, name, created_by, created_at FROM rooms WHERE space_id = ? AND id = ?");
    if (!query.Bind(spaceId).Bind(roomId).Next()) return false;
    *out = {query.Text(0), query.Text(1), query.Text(2), query.Text(3), query.Text(4)};
    return true;
}

bool Store_DeleteRoom(const std::string& roomId) {
    Query query("DELETE FROM rooms WHERE id = ?");
    return query.Bind(roomId).Run();
}

/* --- Chat --- */

bool Store_AddMessage(const std::string& spaceId, const UserRecord& sender, const std::string& text,
                      const std::string& createdAt, MessageRecord* out) {
    Query query("INSERT INTO messages(space_id, sender_user_id, sender_name, text, created_at) VALUES(?, ?, ?, ?, ?)");
    if (!query.Bind(spaceId).Bind(sender.id).Bind(sender.username).Bind(text).Bind(createdAt).Run()) return false;
    *out = {sqlite3_last_insert_rowid(g_db), spaceId, sender.id, sender.username, text, createdAt};
    return true;
}

std::vector<MessageRecord> Store_MessagesBefore(const std::string& spaceId, int64_t before, int limit) {
    std::vector<MessageRecord> messages;
    Query query(
        "SELECT seq, space_id, sender_user_id, sender_name, text, created_at FROM messages "
        "WHERE space_id = ? AND seq < ? ORDER BY seq DESC LIMIT ?");
    query.Bind(spaceId).Bind(before > 0 ? before : INT64_MAX).Bind(static_cast<int64_t>(limit));
    while (query.Next())
        messages.push_back({query.Int(0), query.Text(1), query.Text(2), query.Text(3), query.Text(4), query.Text(5)});
    return messages;
}
