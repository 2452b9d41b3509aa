// Session lookup and the password work pool.
#include "server/session_auth.h"

#include "server/password_queue.h"
#include "server/server_crypto.h"
#include "server/service_log.h"

#include <glib.h>
#include <sodium.h>

#include <unordered_map>
#include <unordered_set>

// Two workers bound the memory of concurrent hashes; jobs wait for them in
// a queue of 64 places, shared fairly, and beyond it a sign-in flood is
// refused instead of piling up.
static const size_t kPasswordWorkers = 2;

const char kSessionAuthSignUpOwner[] = "sign-up";

struct PasswordJob {
    uint64_t id = 0;
    std::string owner;
    std::string password;
    std::string storedHash;
    bool isCheck = false;
    PasswordResult result;
    PasswordWorkDone done;
};

static GThreadPool* g_pool = nullptr;
static GMainContext* g_mainContext = nullptr;
static PasswordQueue g_queue;
static std::unordered_map<uint64_t, PasswordJob*> g_waiting;  // queued, not yet handed to a worker
static uint64_t g_nextJobId = 1;
static std::unordered_set<PasswordJob*> g_running;  // handed to a worker, not finished on the main loop
// Checks for unknown users run against this, so they cost the same.
static std::string g_decoyHash;

static void DeleteJob(PasswordJob* job) {
    sodium_memzero(job->password.data(), job->password.size());
    delete job;
}

static void Finish(PasswordJob* job) {
    job->done(job->result);
    DeleteJob(job);
}

static void StartWaitingJobs() {
    uint64_t id = 0;
    std::string owner;
    while (g_pool && g_running.size() < kPasswordWorkers && g_queue.Pop(&id, &owner)) {
        auto found = g_waiting.find(id);
        PasswordJob* job = found->second;
        g_waiting.erase(found);
        g_running.insert(job);
        g_thread_pool_push(g_pool, job, nullptr);
    }
}

static gboolean FinishPasswordJob(gpointer data) {
    PasswordJob* job = static_cast<PasswordJob*>(data);
    if (!g_running.erase(job)) return G_SOURCE_REMOVE;  // dropped at cleanup
    g_queue.Done(job->owner);
    job->result.ran = true;
    Finish(job);
    StartWaitingJobs();
    return G_SOURCE_REMOVE;
}

static void RunPasswordJob(gpointer data, gpointer) {
    PasswordJob* job = static_cast<PasswordJob*>(data);
    if (job->isCheck) {
        bool known = !job->storedHash.empty();
        bool matches = ServerCrypto_VerifyPassword(known ? job->storedHash : g_decoyHash, job->password);
        job->result.matches = known && matches;
    } else {
        job->result.hash = ServerCrypto_HashPassword(job->password);
    }
    g_main_context_invoke(g_mainContext, FinishPasswordJob, job);
}

void SessionAuth_Init() {
    g_mainContext = g_main_context_default();
    g_pool = g_thread_pool_new(RunPasswordJob, nullptr, static_cast<gint>(kPasswordWorkers), FALSE, nullptr);
    g_decoyHash = ServerCrypto_HashPassword(ServerCrypto_NewSessionToken());
}

void SessionAuth_Cleanup() {
    if (g_pool) g_thread_pool_free(g_pool, TRUE, TRUE);
    g_pool = nullptr;
    // Jobs that never finish on the main loop now go without an answer.
    for (auto& [id, job] : g_waiting) DeleteJob(job);
    for (PasswordJob* job : g_running) DeleteJob(job);
    g_waiting.clear();
    g_running.clear();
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

std::string SessionAuth_SignInOwner(const std::string& account, bool accountExists) {
    // Guesses at accounts that do not exist are one crowd, whatever e-mail each names.
    return accountExists ? "account " + account : "unknown accounts";
}

static bool Submit(PasswordJob* job) {
    uint64_t evicted = 0;
    job->id = g_nextJobId++;
    if (!g_pool || !g_queue.Push(job->owner, job->id, &evicted)) {
        ServiceLogLimited("password-queue", kRefusalLogBudget, "Warning: password work queue full, request refused");
        DeleteJob(job);
        return false;
    }
    g_waiting[job->id] = job;
    if (evicted) {
        auto found = g_waiting.find(evicted);
        PasswordJob* given = found->second;
        g_waiting.erase(found);
        Finish(given);  // ran false: its caller answers that the service is busy
    }
    StartWaitingJobs();
    return true;
}

bool SessionAuth_HashPasswordAsync(const std::string& owner, const std::string& password, PasswordWorkDone done) {
    PasswordJob* job = new PasswordJob;
    job->owner = owner;
    job->password = password;
    job->done = std::move(done);
    return Submit(job);
}

bool SessionAuth_CheckPasswordAsync(const std::string& owner, const std::string& storedHash,
                                    const std::string& password, PasswordWorkDone done) {
    PasswordJob* job = new PasswordJob;
    job->owner = owner;
    job->isCheck = true;
    job->storedHash = storedHash;
    job->password = password;
    job->done = std::move(done);
    return Submit(job);
}
