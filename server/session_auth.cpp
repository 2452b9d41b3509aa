// Session lookup and the password work pool.
#include "server/session_auth.h"

#include "server/server_crypto.h"
#include "server/service_log.h"

#include <glib.h>
#include <sodium.h>

// Two workers bound the memory of concurrent hashes; beyond the queue limit
// a sign-in flood is refused instead of piling up.
static const int kPasswordWorkers = 2;
static const int kMaxQueuedPasswordJobs = 64;

// One hash or check on its way through the pool. The main loop creates it, a worker fills in the
// result, and FinishPasswordJob deletes it, so only one thread touches it at a time.
struct PasswordJob {
    std::string password;
    std::string storedHash;  // check when non-empty or isCheck
    bool isCheck = false;
    std::string resultHash;
    bool matches = false;
    PasswordHashDone hashDone;
    PasswordCheckDone checkDone;
};

static GThreadPool* g_pool = nullptr;
static GMainContext* g_mainContext = nullptr;
// Counts jobs from Submit until their callback has run, so running and finished ones count too.
// Both changes happen on the main loop, which is why it needs no lock.
static int g_queuedJobs = 0;
// Checks for unknown users run against this, so they cost the same.
static std::string g_decoyHash;

static gboolean FinishPasswordJob(gpointer data) {
    PasswordJob* job = static_cast<PasswordJob*>(data);
    // The place is given back before the callback runs, so a callback may submit new work even
    // when the queue was full.
    g_queuedJobs--;
    if (job->isCheck) job->checkDone(job->matches);
    else job->hashDone(job->resultHash);
    sodium_memzero(job->password.data(), job->password.size());
    delete job;
    return G_SOURCE_REMOVE;
}

static void RunPasswordJob(gpointer data, gpointer) {
    PasswordJob* job = static_cast<PasswordJob*>(data);
    if (job->isCheck) {
        bool known = !job->storedHash.empty();
        // Both cases do one full verification, so the time taken does not tell whether the account
        // has a stored hash.
        bool matches = ServerCrypto_VerifyPassword(known ? job->storedHash : g_decoyHash, job->password);
        // The password is compared with the decoy for timing only; a match there must not count.
        job->matches = known && matches;
    } else {
        job->resultHash = ServerCrypto_HashPassword(job->password);
    }
    // The main loop's thread owns the context while it runs, so the callback is queued there and
    // not run on this worker. The job must not be touched after this call.
    g_main_context_invoke(g_mainContext, FinishPasswordJob, job);
}

void SessionAuth_Init() {
    g_mainContext = g_main_context_default();
    g_pool = g_thread_pool_new(RunPasswordJob, nullptr, kPasswordWorkers, FALSE, nullptr);
    // The decoy is the hash of a random token that is kept nowhere. It is made before any job can
    // be submitted, since workers read it without a lock.
    g_decoyHash = ServerCrypto_HashPassword(ServerCrypto_NewSessionToken());
}

void SessionAuth_Cleanup() {
    // Drops jobs that have not started and waits for the running ones, so no worker outlives the
    // pool.
    if (g_pool) g_thread_pool_free(g_pool, TRUE, TRUE);
    g_pool = nullptr;
    // Finish callbacks still queued on the main context are dropped with it.
}

bool SessionAuth_UserForToken(const std::string& token, UserRecord* out) {
    if (!ServerCrypto_LooksLikeToken(token)) return false;
    // The store holds digests only, so the token is digested before the lookup.
    return Store_FindSession(ServerCrypto_TokenDigest(token), out);
}

std::string SessionAuth_Open(const UserRecord& user) {
    std::string token = ServerCrypto_NewSessionToken();
    if (!Store_CreateSession(user.id, ServerCrypto_TokenDigest(token))) return "";
    return token;
}

void SessionAuth_Close(const std::string& token) {
    if (ServerCrypto_LooksLikeToken(token)) Store_DeleteSession(ServerCrypto_TokenDigest(token));
}

// Takes ownership of the job in both outcomes: a refused job is deleted here and its callback does
// not run.
static bool Submit(PasswordJob* job) {
    if (!g_pool || g_queuedJobs >= kMaxQueuedPasswordJobs) {
        ServiceLog("Warning: password work queue full, request refused");
        delete job;
        return false;
    }
    g_queuedJobs++;
    g_thread_pool_push(g_pool, job, nullptr);
    return true;
}

bool SessionAuth_HashPasswordAsync(const std::string& password, PasswordHashDone done) {
    PasswordJob* job = new PasswordJob;
    job->password = password;
    job->hashDone = std::move(done);
    return Submit(job);
}

bool SessionAuth_CheckPasswordAsync(const std::string& storedHash, const std::string& password,
                                    PasswordCheckDone done) {
    PasswordJob* job = new PasswordJob;
    job->isCheck = true;
    job->storedHash = storedHash;
    job->password = password;
    job->checkDone = std::move(done);
    return Submit(job);
}
