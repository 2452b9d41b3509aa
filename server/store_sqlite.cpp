// The store's embedded engine: one SQLite file (WAL mode) in the data
// folder, used from the service's main loop thread only. Statements are
// prepared once per SQL text and reused.
#include "server/store_db.h"

#include "server/service_log.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sqlite3.h>

#include <unordered_map>

namespace {

// Run at each start, so every statement is IF NOT EXISTS; that leaves an existing table as it is,
// and a column added here reaches old files only through a step like AddSessionLastUse. Deleting a
// space cascades to its members, rooms, messages and image, but spaces.admin_user_id has no
// cascade, so a user who still administers a space cannot be deleted. Room names compare NOCASE:
// "Lobby" and "lobby" collide within one space. AUTOINCREMENT keeps a deleted message's seq from
// being given out again.
const char* kSchema = R"SQL(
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
CREATE TABLE IF NOT EXISTS message_client_ids(
  sender_user_id TEXT NOT NULL,
  client_id TEXT NOT NULL,
  seq INTEGER NOT NULL REFERENCES messages(seq) ON DELETE CASCADE,
  PRIMARY KEY(sender_user_id, client_id));
CREATE TABLE IF NOT EXISTS space_images(
  space_id TEXT PRIMARY KEY REFERENCES spaces(id) ON DELETE CASCADE,
  mime TEXT NOT NULL,
  data BLOB NOT NULL);
)SQL";

// Statements with parameters or results go through Execute and the cache in Prepared; fixed
// scripts and transaction control go through Exec. Open must succeed before anything else is
// called.
class SqliteDb : public StoreDb {
public:
    ~SqliteDb() override {
        // Statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones.
        for (auto& entry : statements_) sqlite3_finalize(entry.second);
        if (db_) sqlite3_close(db_);
    }

    bool Open(const std::string& path, std::string* error) {
        // SQLite usually hands back a handle even when opening fails; the message is read from it
        // and the destructor closes it.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            *error = "cannot open database " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "");
            return false;
        }
        // Done before WAL is switched on, because SQLite gives the -wal and -shm files the
        // permissions of the database file.
        g_chmod(path.c_str(), 0600);
        // Another connection's lock is waited for up to five seconds before a statement fails as
        // busy.
        sqlite3_busy_timeout(db_, 5000);
        if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL") || !Exec("PRAGMA foreign_keys=ON") ||
            !Exec(kSchema) || !AddSessionLastUse()) {
            *error = "cannot set up database " + path;
            return false;
        }
        return true;
    }

    // Parameters fill the placeholders in order, starting at 1. Conflict means a constraint
    // refused the change; other errors are logged and give Failed. Rows read before an error stay
    // in *rows.
    DbStatus Execute(const char* sql, const std::vector<DbParam>& params, std::vector<DbRow>* rows) override {
        sqlite3_stmt* stmt = Prepared(sql);
        if (!stmt) return DbStatus::Failed;
        int index = 0;
        for (const DbParam& param : params) {
            ++index;
            // SQLITE_TRANSIENT makes SQLite copy the bytes. An empty string binds as an empty
            // value, not NULL, because data() is never null, so NOT NULL columns accept it.
            if (param.kind == DbParam::Integer) sqlite3_bind_int64(stmt, index, param.integer);
            else if (param.kind == DbParam::Blob)
                sqlite3_bind_blob(stmt, index, param.text.data(), static_cast<int>(param.text.size()), SQLITE_TRANSIENT);
            else sqlite3_bind_text(stmt, index, param.text.data(), static_cast<int>(param.text.size()), SQLITE_TRANSIENT);
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            // Without a place for rows the statement is still stepped to its end, so that it takes
            // full effect.
            if (!rows) continue;
            DbRow row;
            int columns = sqlite3_column_count(stmt);
            for (int column = 0; column < columns; column++) {
                // Fetched before the byte count, as the call may convert the value: an integer 42
                // arrives as the text "42". NULL and an empty value both become an empty string.
                const void* data = sqlite3_column_blob(stmt, column);
                row.emplace_back(data ? std::string(static_cast<const char*>(data), sqlite3_column_bytes(stmt, column))
                                      : std::string());
            }
            rows->push_back(std::move(row));
        }
        // The statement stays cached, so it is reset here on success and failure alike; otherwise
        // it could hold its lock and old parameters until the next use.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (rc == SQLITE_DONE) return DbStatus::Ok;
        // The low byte is the primary code: a unique violation reported as extended code 2067
        // gives 2067 & 0xff = 19, SQLITE_CONSTRAINT.
        if ((rc & 0xff) == SQLITE_CONSTRAINT) return DbStatus::Conflict;
        ServiceLog("Error: database step failed (%d): %s", rc, sqlite3_errmsg(db_));
        return DbStatus::Failed;
    }

    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not midway, when a read turns into a write.
    bool Begin() override { return Exec("BEGIN IMMEDIATE"); }
    bool Commit() override { return Exec("COMMIT"); }
    void Rollback() override { Exec("ROLLBACK"); }

private:
    // Sessions made before they kept their last use get it from their start.
    bool AddSessionLastUse() {
        // A table just made by kSchema has the column already, so only older files are altered.
        std::vector<DbRow> columns;
        if (Execute("SELECT 1 FROM pragma_table_info('sessions') WHERE name = 'last_used_at'", {}, &columns) !=
            DbStatus::Ok)
            return false;
        if (columns.empty() &&
            (!Exec("ALTER TABLE sessions ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT 0") ||
             !Exec("UPDATE sessions SET last_used_at = COALESCE(CAST(strftime('%s', created_at) AS INTEGER), 0)")))
            return false;
        // Kept out of kSchema, where it would fail on an older sessions table that lacks
        // last_used_at.
        return Exec("CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id, last_used_at)");
    }

    sqlite3_stmt* Prepared(const char* sql) {
        auto found = statements_.find(sql);
        if (found != statements_.end()) return found->second;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            ServiceLog("Error: database statement failed to prepare: %s", sqlite3_errmsg(db_));
            return nullptr;
        }
        // Only successful statements are cached; a failed text is prepared again at its next use.
        statements_[sql] = stmt;
        return stmt;
    }

    // Runs every statement in the text, as kSchema needs; Prepared would compile just the first.
    bool Exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            ServiceLog("Error: database: %s", message ? message : "unknown error");
            sqlite3_free(message);
            return false;
        }
        return true;
    }

    sqlite3* db_ = nullptr;
    // Keyed by the SQL text's address: the store's texts are constants.
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<StoreDb> StoreDb_OpenSqlite(const std::string& dataDir, bool* isNew, std::string* error) {
    if (g_mkdir_with_parents(dataDir.c_str(), 0700) != 0) {
        *error = "cannot create data folder " + dataDir;
        return nullptr;
    }
    // Existence is checked before Open, which creates the file and would make every database look
    // old.
    std::string path = dataDir + "/velto.db";
    *isNew = !g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
    auto db = std::make_unique<SqliteDb>();
    if (!db->Open(path, error)) return nullptr;
    return db;
}
