// The store's shared engine: PostgreSQL through libpq, for several
// velto-server instances over one database. A bounded pool of connections
// (a transaction keeps its connection on its thread until it ends), every
// statement prepared with its parameters apart from the text, versioned
// migrations applied at start, and one extra connection that LISTENs for
// the notices other instances send when they commit.
#include "server/store_db.h"

#include "server/service_log.h"

#include <glib-unix.h>
#include <glib.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

/* --- Schema --- */

// Each entry is one version, applied once and in order; never edit an
// entry that has shipped, add a new one. The tables mirror the SQLite
// store's; PostgreSQL has no implicit rowid, so the tables whose lists
// come back in insertion order carry one of their own.
const char* const kMigrations[] = {
    R"SQL(
CREATE TABLE users(
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  username TEXT NOT NULL,
  password_hash TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL);
CREATE TABLE sessions(
  rowid BIGINT GENERATED ALWAYS AS IDENTITY,
  token_digest TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  last_used_at BIGINT NOT NULL DEFAULT 0);
CREATE INDEX sessions_by_user ON sessions(user_id, last_used_at);
CREATE TABLE spaces(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  admin_user_id TEXT NOT NULL REFERENCES users(id),
  invite_code TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL);
CREATE TABLE space_members(
  rowid BIGINT GENERATED ALWAYS AS IDENTITY,
  space_id TEXT NOT NULL REFERENCES spaces(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  joined_at TEXT NOT NULL,
  PRIMARY KEY(space_id, user_id));
CREATE TABLE invitations(
  rowid BIGINT GENERATED ALWAYS AS IDENTITY,
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL REFERENCES spaces(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  invited_by TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE INDEX invitations_by_email ON invitations(email, status);
CREATE TABLE rooms(
  rowid BIGINT GENERATED ALWAYS AS IDENTITY,
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL REFERENCES spaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL);
-- Room names are unique per space ignoring ASCII case, as SQLite's NOCASE.
CREATE UNIQUE INDEX rooms_name_per_space ON rooms(space_id, lower(name COLLATE "C"));
CREATE TABLE messages(
  seq BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  space_id TEXT NOT NULL REFERENCES spaces(id) ON DELETE CASCADE,
  sender_user_id TEXT NOT NULL,
  sender_name TEXT NOT NULL,
  text TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE INDEX messages_by_space ON messages(space_id, seq);
CREATE TABLE space_images(
  space_id TEXT PRIMARY KEY REFERENCES spaces(id) ON DELETE CASCADE,
  mime TEXT NOT NULL,
  data BYTEA NOT NULL);
)SQL",
    // Shared by the instances: voice tickets (a ticket is a secret, so only
    // its digest is kept) and the voice nodes' heartbeats.
    R"SQL(
CREATE TABLE voice_tickets(
  ticket_digest TEXT PRIMARY KEY,
  room_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  username TEXT NOT NULL,
  other_members TEXT NOT NULL,
  issued_at_ms BIGINT NOT NULL,
  bound_to TEXT NOT NULL DEFAULT '0');
CREATE INDEX voice_tickets_by_user ON voice_tickets(user_id, issued_at_ms);
CREATE INDEX voice_tickets_by_age ON voice_tickets(issued_at_ms);
CREATE TABLE voice_nodes(
  name TEXT PRIMARY KEY,
  address TEXT NOT NULL,
  beat BIGINT NOT NULL);
)SQL",
    // The ids clients give their chat messages, each stored once per sender.
    R"SQL(
CREATE TABLE message_client_ids(
  sender_user_id TEXT NOT NULL,
  client_id TEXT NOT NULL,
  seq BIGINT NOT NULL REFERENCES messages(seq) ON DELETE CASCADE,
  PRIMARY KEY(sender_user_id, client_id));
)SQL",
    // Voice session keys, issued with the tickets: the voice node of the
    // room seals the session with the one its client names by id.
    R"SQL(
CREATE TABLE voice_keys(
  key_id TEXT PRIMARY KEY,
  voice_key TEXT NOT NULL,
  issued_at_ms BIGINT NOT NULL,
  bound_to TEXT NOT NULL DEFAULT '0');
CREATE INDEX voice_keys_by_age ON voice_keys(issued_at_ms);
)SQL",
};
// Counts the entries, four here, so appending one raises the version with no other change. A
// database already at version 4 then runs none of them.
constexpr int kSchemaVersion = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0]));
// Instances that start together apply the migrations one at a time.
constexpr int64_t kMigrationLockKey = 0x76656c746f;

// PostgreSQL's fixed type numbers for bool and bytea. Column needs them because their text form
// differs from what DbRow promises.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
// A request waits this long for a free pooled connection before failing.
constexpr auto kPoolWait = std::chrono::seconds(5);
// Reconnects after a loss back off from the first to the last step.
constexpr int kFirstBackoffMs = 100;
// Doubling from the first step gives waits of 100, 200, 400, 800, 1600, 3200 and then 5000 ms. The
// pool and the listener both use these bounds, each with its own counter.
constexpr int kLastBackoffMs = 5000;

// "?" placeholders as PostgreSQL's "$1", "$2", ... (the store's texts hold
// no "?" in literals).
std::string NumberedPlaceholders(const char* sql) {
    std::string out;
    int number = 0;
    for (const char* p = sql; *p; p++) {
        // Numbers follow position: "a = ? AND b = ?" becomes "a = $1 AND b = $2". The parameters
        // must come in the order of their marks, and a value used twice has to be passed twice.
        if (*p == '?') out += "$" + std::to_string(++number);
        else out.push_back(*p);
    }
    return out;
}

// libpq's notice output goes to the service log, not to stderr.
void OnPgNotice(void*, const char* message) {
    std::string text = message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    ServiceLog("database: %s", text.c_str());
}

// Blocks until the connection is ready or has failed. The caller owns the result and must end it
// with PQfinish; null means failure, with the reason in *error.
PGconn* Connect(const std::string& url, std::string* error) {
    // The URL's own settings come last, so they win.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"3", "velto-server", url.c_str(), nullptr};
    // The final 1 makes libpq expand dbname as a URL or connection string. With 0 the whole URL
    // would be taken for a plain database name.
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        // libpq hands back an object even for a refused connection, and null only when memory ran
        // out. The message belongs to that object, so it is copied before PQfinish frees it.
        std::string text = conn ? PQerrorMessage(conn) : "out of memory";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (error) *error = text;
        if (conn) PQfinish(conn);
        return nullptr;
    }
    PQsetNoticeProcessor(conn, OnPgNotice, nullptr);
    return conn;
}

// Tests the class, the first two characters of the SQLSTATE: a second user with the same email
// gives 23505, a missing referenced row 23503. An error without a SQLSTATE, as after a lost
// connection, is no conflict.
bool IsConflict(const PGresult* result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state && strncmp(state, "23", 2) == 0;  // integrity constraint violation
}

// Prepared statements live in one server session, so each connection keeps its own table of them,
// and the table goes when the connection is closed.
struct PooledConn {
    PGconn* conn = nullptr;
    // The key is the pointer, not the characters. SQL passed to Execute must therefore keep its
    // address and content for the connection's life, as a string literal does; a reused buffer
    // would find the statement prepared for its earlier text.
    std::unordered_map<const char*, std::string> prepared;  // SQL text -> statement name
};

/* --- Listening connection --- */

class Listener {
public:
    Listener(std::string url, std::string channel, std::function<void(const std::string&)> onNotice,
             std::function<void()> onResumed)
        : url_(std::move(url)),
          channel_(std::move(channel)),
          onNotice_(std::move(onNotice)),
          onResumed_(std::move(onResumed)) {}
    // Both GLib sources hold a raw pointer to this object, so the timer and the socket watch must
    // be gone before it is.
    ~Listener() {
        if (retry_) g_source_remove(retry_);
        Drop();
    }

    // False when the first attempt fails, and no retry is armed then. The back-off begins only
    // when a connection that was already listening is lost.
    bool Start() { return Open(); }

private:
    // Uses a connection of its own, outside the pool, because LISTEN belongs to a session that has
    // to stay open. On success conn_ and watch_ are both set; on failure both are empty.
    bool Open() {
        std::string error;
        conn_ = Connect(url_, &error);
        if (!conn_) {
            ServiceLog("Warning: database listener cannot connect: %s", error.c_str());
            return false;
        }
        // LISTEN takes no bound parameters, so the channel is quoted as an identifier. Quoting
        // also keeps its letter case, which must match the name given to pg_notify exactly.
        char* quoted = PQescapeIdentifier(conn_, channel_.c_str(), channel_.size());
        std::string sql = std::string("LISTEN ") + (quoted ? quoted : "\"\"");
        PQfreemem(quoted);
        PGresult* result = PQexec(conn_, sql.c_str());
        bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        if (!ok || PQsetnonblocking(conn_, 1) != 0) {
            ServiceLog("Warning: database listener cannot listen: %s", PQerrorMessage(conn_));
            Drop();
            return false;
        }
        // The watch sits on GLib's default main context, which is why notices are delivered on the
        // main loop. Hang-up and error are watched too, so a connection closed by the server wakes
        // OnReadable.
        watch_ = g_unix_fd_add(PQsocket(conn_), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnReadable,
                               this);
        return true;
    }

    // The watch goes first, since PQfinish closes the socket and its descriptor number could be
    // reused while still polled. Cleared fields make a second call do nothing.
    void Drop() {
        if (watch_) g_source_remove(watch_);
        watch_ = 0;
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
    }

    static gboolean OnReadable(gint, GIOCondition, gpointer data) {
        Listener* self = static_cast<Listener*>(data);
        // PQnotifies only looks at input already read, so the socket has to be drained into libpq
        // first. Failure here is how a lost connection is noticed.
        if (!PQconsumeInput(self->conn_) || PQstatus(self->conn_) != CONNECTION_OK) {
            ServiceLog("Warning: database listener lost its connection; reconnecting");
            self->watch_ = 0;  // removed by returning G_SOURCE_REMOVE
            // Cleans up by hand instead of calling Drop, which would remove the very source whose
            // callback is running; the return value below does that.
            if (self->conn_) PQfinish(self->conn_);
            self->conn_ = nullptr;
            self->backoffMs_ = kFirstBackoffMs;
            self->retry_ = g_timeout_add(self->backoffMs_, OnRetry, self);
            return G_SOURCE_REMOVE;
        }
        // One wake-up can bring several notices. All are taken now, because the socket does not
        // become readable again for input that libpq has already buffered.
        while (PGnotify* notice = PQnotifies(self->conn_)) {
            std::string payload = notice->extra ? notice->extra : "";
            PQfreemem(notice);
            // The payload is a copy, so the notice is already freed here. The callback must not
            // destroy this listener, since the loop goes on using it.
            self->onNotice_(payload);
        }
        return G_SOURCE_CONTINUE;
    }

    // Each timer fires once: this either reconnects or arms a new timer with twice the delay, up
    // to the limit.
    static gboolean OnRetry(gpointer data) {
        Listener* self = static_cast<Listener*>(data);
        // Cleared before anything else because this source ends when the function returns; the
        // destructor must not remove an id that is no longer valid.
        self->retry_ = 0;
        if (self->Open()) {
            ServiceLog("database listener back");
            // Called only once LISTEN is in force again. A receiver that now reads what it missed
            // gets later commits as notices, so no gap opens between the two.
            self->onResumed_();
            return G_SOURCE_REMOVE;
        }
        self->backoffMs_ = std::min(kLastBackoffMs, self->backoffMs_ * 2);
        self->retry_ = g_timeout_add(self->backoffMs_, OnRetry, self);
        return G_SOURCE_REMOVE;
    }

    std::string url_, channel_;
    std::function<void(const std::string&)> onNotice_;
    std::function<void()> onResumed_;
    PGconn* conn_ = nullptr;
    guint watch_ = 0;
    guint retry_ = 0;
    int backoffMs_ = kFirstBackoffMs;
};

/* --- Pool and statements --- */

class PostgresDb : public StoreDb {
public:
    // A pool size of zero or less becomes 1; otherwise Acquire could never open a connection and
    // would just wait for its timeout.
    PostgresDb(std::string url, int poolSize) : url_(std::move(url)), poolSize_(std::max(1, poolSize)) {}
    // Closes the idle connections only, so every statement and transaction must have ended before
    // the store is destroyed.
    ~PostgresDb() override {
        listener_.reset();
        for (PooledConn* pooled : idle_) Close(pooled);
    }

    bool Open(bool* isNew, std::string* error) {
        std::string reason;
        PGconn* conn = Connect(url_, &reason);
        if (!conn) {
            *error = "cannot connect to the database: " + reason;
            return false;
        }
        auto* pooled = new PooledConn{conn, {}};
        open_ = 1;
        bool migrated = Migrate(conn, isNew, error);
        // The connection joins the pool even when the migration failed, so the destructor closes
        // it. No lock is taken, as no other thread can hold this object yet.
        idle_.push_back(pooled);
        return migrated;
    }

    DbStatus Execute(const char* sql, const std::vector<DbParam>& params, std::vector<DbRow>* rows) override {
        // A transaction's statements must stay on its own connection and are not retried: a fresh
        // connection would know nothing of the earlier statements.
        if (t_transaction_) return Run(t_transaction_, sql, params, rows);
        // Outside a transaction a statement that met a lost connection runs
        // once more on a fresh one: the database may have come back since.
        for (int attempt = 0; attempt < 2; attempt++) {
            PooledConn* pooled = Acquire();
            if (!pooled) return DbStatus::Failed;
            DbStatus status = Run(pooled, sql, params, rows);
            // Read before Release, which deletes the pooled object when the connection is broken.
            bool lost = PQstatus(pooled->conn) != CONNECTION_OK;
            Release(pooled);
            if (!lost) return status;
            // Empties the caller's list so that the second attempt cannot add to rows left by the
            // first.
            if (rows) rows->clear();
        }
        return DbStatus::Failed;
    }

    bool Begin() override {
        // Transactions do not nest. After a true result this thread holds one pool connection
        // until it calls Commit or Rollback, and other threads have one fewer to share.
        if (t_transaction_) return false;
        PooledConn* pooled = Acquire();
        if (!pooled) return false;
        if (!Simple(pooled, "BEGIN")) {
            Release(pooled);
            return false;
        }
        t_transaction_ = pooled;
        return true;
    }

    bool Commit() override { return EndTransaction("COMMIT"); }
    void Rollback() override { EndTransaction("ROLLBACK"); }

    void LockKey(const std::string& key) override {
        // The lock ends with the transaction, so a call outside one would hold it only for this
        // statement. Two keys with the same hash merely wait for each other.
        Execute("SELECT pg_advisory_xact_lock(hashtext(?))", {DbParam{DbParam::Text, key, 0}}, nullptr);
    }

    void Notify(const std::string& channel, const std::string& payload) override {
        // Inside a transaction this runs on its connection, so the notice leaves at commit and a
        // rollback drops it. Outside one, the statement commits by itself and the notice goes at
        // once. The function form is used because NOTIFY takes no parameters.
        Execute("SELECT pg_notify(?, ?)", {DbParam{DbParam::Text, channel, 0}, DbParam{DbParam::Text, payload, 0}},
                nullptr);
    }

    bool Shared() const override { return true; }

    bool Reachable() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Answers from the flag without asking the server, so a loss shows up here only after a
        // statement or a connect has met it.
        if (!down_) return true;
        // One attempt per back-off step, so a database that is down costs a
        // refused connect now and then, not a hang.
        PGconn* conn = TryConnect();
        if (!conn) return false;
        idle_.push_back(new PooledConn{conn, {}});
        open_++;
        return true;
    }

    bool Listen(const std::string& channel, std::function<void(const std::string&)> onNotice,
                std::function<void()> onResumed) override {
        // A second call replaces the earlier listener, so a store listens on one channel at a
        // time.
        listener_ = std::make_unique<Listener>(url_, channel, std::move(onNotice), std::move(onResumed));
        return listener_->Start();
    }

private:
    PooledConn* Acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        // One fixed deadline for the whole wait, so being woken and finding the connection already
        // taken does not extend it.
        auto deadline = std::chrono::steady_clock::now() + kPoolWait;
        // Waits only when nothing is idle and the limit is reached: with a pool of 4, four open
        // and none idle. With three open it connects instead.
        while (idle_.empty() && open_ >= poolSize_) {
            // A connection handed back just as the time runs out is still used, hence the second
            // look at idle_.
            if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty()) {
                ServiceLog("Error: database: no free connection in the pool");
                return nullptr;
            }
        }
        if (!idle_.empty()) {
            PooledConn* pooled = idle_.back();
            idle_.pop_back();
            return pooled;
        }
        // Runs with mutex_ held, so threads that find the pool empty try a missing database one
        // after another. open_ rises only after success, so a refusal uses up no place.
        PGconn* conn = TryConnect();
        if (!conn) return nullptr;
        open_++;
        return new PooledConn{conn, {}};
    }

    // A new connection, or null while backing off or when it fails (caller
    // holds mutex_). Clears down_ on success.
    PGconn* TryConnect() {
        auto now = std::chrono::steady_clock::now();
        // During back-off the caller fails at once, without touching the network.
        if (down_ && now < nextAttempt_) return nullptr;
        std::string error;
        PGconn* conn = Connect(url_, &error);
        if (!conn) {
            // Logged only on the change from up to down; further failed attempts stay quiet.
            if (!down_) ServiceLog("Error: the database is out of reach: %s", error.c_str());
            down_ = true;
            // Zero means the last connect worked, so the first failure waits 100 ms and later ones
            // double that up to 5000.
            backoffMs_ = backoffMs_ ? std::min(kLastBackoffMs, backoffMs_ * 2) : kFirstBackoffMs;
            nextAttempt_ = now + std::chrono::milliseconds(backoffMs_);
            return nullptr;
        }
        if (down_) ServiceLog("the database is back");
        down_ = false;
        backoffMs_ = 0;
        return conn;
    }

    // Back to the pool, or closed when its connection broke; the idle ones
    // are then most likely broken too and go with it.
    void Release(PooledConn* pooled) {
        std::lock_guard<std::mutex> lock(mutex_);
        // PQstatus reports what the last exchange showed and sends nothing, so it finds a loss the
        // statement just ran into.
        if (PQstatus(pooled->conn) == CONNECTION_OK) {
            idle_.push_back(pooled);
        } else {
            ServiceLog("Warning: database connection lost; reconnecting");
            Close(pooled);
            open_--;
            for (PooledConn* idle : idle_) Close(idle);
            // Connections used by other threads stay counted: with 5 open, this one broken and 2
            // idle, 2 remain, and each is judged at its own release.
            open_ -= static_cast<int>(idle_.size());
            idle_.clear();
            down_ = true;
            // Sets no delay, so the second attempt in Execute can connect straight away; back-off
            // starts only if that connect fails.
            nextAttempt_ = std::chrono::steady_clock::now();
        }
        freed_.notify_one();
    }

    // Leaves open_ and idle_ alone; the caller has to correct them.
    static void Close(PooledConn* pooled) {
        PQfinish(pooled->conn);
        delete pooled;
    }

    bool EndTransaction(const char* command) {
        PooledConn* pooled = t_transaction_;
        if (!pooled) return false;
        // Cleared whatever the command's outcome, so the thread can begin again. A Rollback after
        // a failed Commit finds no transaction and does nothing.
        t_transaction_ = nullptr;
        bool ok = Simple(pooled, command);
        Release(pooled);
        return ok;
    }

    static bool Simple(PooledConn* pooled, const char* command) {
        PGresult* result = PQexec(pooled->conn, command);
        bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!ok) ServiceLog("Error: database %s failed: %s", command, PQerrorMessage(pooled->conn));
        PQclear(result);
        return ok;
    }

    const std::string* StatementName(PooledConn* pooled, const char* sql, int paramCount) {
        auto found = pooled->prepared.find(sql);
        if (found != pooled->prepared.end()) return &found->second;
        // Names run s0, s1, s2 on each connection. Entries are never removed singly and a failed
        // prepare adds none, so the size is always an unused number.
        std::string name = "s" + std::to_string(pooled->prepared.size());
        // No parameter types are given, so the server infers each from where it stands in the
        // statement; that lets integers travel as decimal text.
        PGresult* result = PQprepare(pooled->conn, name.c_str(), NumberedPlaceholders(sql).c_str(), paramCount, nullptr);
        bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!ok) ServiceLog("Error: database statement failed to prepare: %s", PQerrorMessage(pooled->conn));
        PQclear(result);
        if (!ok) return nullptr;
        // The pointer stays valid when later statements make the map grow, since unordered_map
        // does not move its elements.
        return &(pooled->prepared[sql] = name);
    }

    DbStatus Run(PooledConn* pooled, const char* sql, const std::vector<DbParam>& params, std::vector<DbRow>* rows) {
        const std::string* name = StatementName(pooled, sql, static_cast<int>(params.size()));
        if (!name) return DbStatus::Failed;
        // Holds the decimal form of integers until the statement has run. It has its full size
        // from the start, so no string moves while values points into it.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size());
        std::vector<int> lengths(params.size()), formats(params.size());
        for (size_t i = 0; i < params.size(); i++) {
            const DbParam& param = params[i];
            // Both branches are existing strings, so this refers to one of them and copies
            // nothing. A copy would die with the loop step and leave values[i] dangling.
            const std::string& text = param.kind == DbParam::Integer ? (texts[i] = std::to_string(param.integer)) : param.text;
            // An empty string is sent as an empty value, not as NULL; DbParam has no way to
            // express NULL.
            values[i] = text.data();
            lengths[i] = static_cast<int>(text.size());
            // Blobs go in binary format with their length, so zero bytes survive. For text libpq
            // ignores the length and reads up to the terminating zero.
            formats[i] = param.kind == DbParam::Blob ? 1 : 0;
        }
        PGresult* result = PQexecPrepared(pooled->conn, name->c_str(), static_cast<int>(params.size()), values.data(),
                                          lengths.data(), formats.data(), 0);
        ExecStatusType status = PQresultStatus(result);
        DbStatus outcome = DbStatus::Ok;
        // Rows are appended to what the list already holds. With a null list they are dropped and
        // the outcome is still Ok.
        if (status == PGRES_TUPLES_OK && rows) {
            int columns = PQnfields(result);
            for (int r = 0; r < PQntuples(result); r++) {
                DbRow row;
                for (int c = 0; c < columns; c++) row.push_back(Column(result, r, c));
                rows->push_back(std::move(row));
            }
        } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            if (IsConflict(result)) {
                outcome = DbStatus::Conflict;
            } else {
                ServiceLog("Error: database statement failed: %s", PQerrorMessage(pooled->conn));
                outcome = DbStatus::Failed;
            }
        }
        PQclear(result);
        return outcome;
    }

    static std::string Column(const PGresult* result, int row, int column) {
        // Null and empty text look the same to the caller from here on.
        if (PQgetisnull(result, row, column)) return "";
        const char* text = PQgetvalue(result, row, column);
        Oid type = PQftype(result, column);
        if (type == kBoolOid) return text[0] == 't' ? "1" : "0";
        if (type == kByteaOid) {
            size_t length = 0;
            // Results are requested as text, so a bytea arrives escaped: \x4869 turns back into
            // the two bytes "Hi".
            unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
            std::string data(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
            PQfreemem(bytes);
            return data;
        }
        return std::string(text, PQgetlength(result, row, column));
    }

    // All pending versions run in one transaction, so a failure at any step leaves the schema as
    // it was found.
    bool Migrate(PGconn* conn, bool* isNew, std::string* error) {
        // Writes *error only on failure, so a ROLLBACK that succeeds keeps the reason already
        // stored.
        auto run = [&](const char* sql) {
            PGresult* result = PQexec(conn, sql);
            ExecStatusType status = PQresultStatus(result);
            bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
            if (!ok) *error = std::string("database migration failed: ") + PQerrorMessage(conn);
            PQclear(result);
            return ok;
        };
        // Held until COMMIT or ROLLBACK. An instance that waited here reads the version only
        // afterwards, sees the finished work and has nothing left to apply.
        std::string lock = "SELECT pg_advisory_xact_lock(" + std::to_string(kMigrationLockKey) + ")";
        if (!run("BEGIN") || !run(lock.c_str()) ||
            !run("CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)")) {
            run("ROLLBACK");
            return false;
        }
        PGresult* result = PQexec(conn, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
        // An empty table gives 0, a new database; a failed query gives -1, so it is not mistaken
        // for one.
        int version = PQresultStatus(result) == PGRES_TUPLES_OK ? atoi(PQgetvalue(result, 0, 0)) : -1;
        PQclear(result);
        // Refuses versions above its own, for example 5 when four entries are known, because this
        // code cannot tell what the later step changed.
        if (version < 0 || version > kSchemaVersion) {
            *error = version < 0 ? "cannot read the database's schema version"
                                 : "the database's schema (version " + std::to_string(version) +
                                       ") is newer than this velto-server knows (version " +
                                       std::to_string(kSchemaVersion) + "); use a newer velto-server";
            run("ROLLBACK");
            return false;
        }
        *isNew = version == 0;
        // The entry at index next makes version next + 1: a database at 2 runs entries 2 and 3 and
        // records versions 3 and 4.
        for (int next = version; next < kSchemaVersion; next++) {
            std::string record = "INSERT INTO schema_migrations(version, applied_at) VALUES(" + std::to_string(next + 1) +
                                 ", to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'))";
            // PQexec accepts several statements in one string, so an entry can hold a whole
            // script. It must not commit by itself, or the steps would no longer stand or fall
            // together.
            if (!run(kMigrations[next]) || !run(record.c_str())) {
                run("ROLLBACK");
                return false;
            }
            ServiceLog("database schema migrated to version %d", next + 1);
        }
        return run("COMMIT");
    }

    std::string url_;
    int poolSize_;
    // Guards idle_, open_, down_, nextAttempt_ and backoffMs_. A connection taken out of idle_
    // belongs to one thread and is used without the lock.
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<PooledConn*> idle_;
    int open_ = 0;  // connections made, idle or in use
    bool down_ = false;  // the last connection was lost or refused
    std::chrono::steady_clock::time_point nextAttempt_{};
    int backoffMs_ = 0;
    std::unique_ptr<Listener> listener_;
    // Null outside a transaction. Being static, it is one slot per thread, not per object, so a
    // thread can have one PostgreSQL transaction open at a time.
    static thread_local PooledConn* t_transaction_;
};

thread_local PooledConn* PostgresDb::t_transaction_ = nullptr;

}  // namespace

std::unique_ptr<StoreDb> StoreDb_OpenPostgres(const std::string& url, int poolSize, bool* isNew, std::string* error) {
    auto db = std::make_unique<PostgresDb>(url, poolSize);
    // On failure the object is destroyed here, closing any connection it made, and *error holds
    // the reason.
    if (!db->Open(isNew, error)) return nullptr;
    return db;
}
