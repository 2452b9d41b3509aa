// The database under the store: one seam, two engines. The store's rules
// (store.cpp) are written once, in SQL that SQLite and PostgreSQL both
// read, with "?" for every parameter; an engine runs it with the values
// bound, never pasted into the text. SQLite is the embedded default, one
// file for one velto-server; PostgreSQL is shared by several instances.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class DbStatus { Ok, Conflict, Failed };

struct DbParam {
    enum Kind { Text, Integer, Blob } kind = Text;
    std::string text;  // Text and Blob
    int64_t integer = 0;
};

// Every column as text (integers in decimal, booleans as "1" or "0", blobs
// as their bytes); null columns are empty.
using DbRow = std::vector<std::string>;

class StoreDb {
public:
    virtual ~StoreDb() = default;
    // Runs one statement and collects its rows. Conflict for a broken unique
    // or key rule, Failed for anything else (logged).
    virtual DbStatus Execute(const char* sql, const std::vector<DbParam>& params, std::vector<DbRow>* rows) = 0;
    // A write transaction on the calling thread; statements between Begin
    // and Commit or Rollback run in it.
    virtual bool Begin() = 0;
    virtual bool Commit() = 0;
    virtual void Rollback() = 0;
    // Inside a transaction: waits for other writers holding the same key
    // until this one ends (SQLite: every write transaction is alone already).
    virtual void LockKey(const std::string& key) { (void)key; }
    // Inside a transaction: a notice to every listening instance, sent when
    // the transaction commits. Only engines shared by instances send any.
    virtual void Notify(const std::string& channel, const std::string& payload) {
        (void)channel;
        (void)payload;
    }
    // True when other instances may share the data (notices then arrive).
    virtual bool Shared() const { return false; }
    // Whether the database answers now; false while it is out of reach
    // (reconnects are tried with back-off, never blocking long).
    virtual bool Reachable() { return true; }
    // Listens on a channel; onNotice gets each payload on the main loop,
    // onResumed is called after the listening connection came back from a
    // loss (notices in between may be missed). False when not shared.
    virtual bool Listen(const std::string& channel, std::function<void(const std::string&)> onNotice,
                        std::function<void()> onResumed) {
        (void)channel;
        (void)onNotice;
        (void)onResumed;
        return false;
    }
};

// "<dataDir>/velto.db", made when missing (*isNew then true).
std::unique_ptr<StoreDb> StoreDb_OpenSqlite(const std::string& dataDir, bool* isNew, std::string* error);
// A PostgreSQL URL or connection string; a bounded pool of poolSize
// connections. Applies the schema's migrations; *isNew is true when the
// database had none of them yet.
std::unique_ptr<StoreDb> StoreDb_OpenPostgres(const std::string& url, int poolSize, bool* isNew, std::string* error);
