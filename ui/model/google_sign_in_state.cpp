// The Google sign-in's worker (see google_sign_in_state.h).
#include "ui/model/google_sign_in_state.h"

#include <memory>

#include "backend/auth_api.h"
#include "platform/main_loop_post.h"
#include "platform/manual_event.h"
#include "platform/worker_thread.h"

namespace {

// A stopped worker that is busy in a request is left to end on its own after
// this long; its outcome is dropped by the generation check.
constexpr uint32_t kStopJoinMs = 2000;

// UI-thread state. The generation tags each worker's outcome, so one that
// was stopped (or outlived by a newer wait) is never applied.
WorkerThread s_worker;
std::shared_ptr<ManualResetEvent> s_stop;  // the running worker's own stop event
unsigned s_generation = 0;
bool s_running = false;
GoogleSignInDone s_done = nullptr;

struct PostedOutcome {
    unsigned generation;
    GoogleSignInResult result;
};

void delete_outcome(void* record) { delete static_cast<PostedOutcome*>(record); }

void apply_outcome_idle(void* record) {
    const auto* outcome = static_cast<const PostedOutcome*>(record);
    if (!s_running || outcome->generation != s_generation) return;
    s_running = false;
    s_stop.reset();
    s_worker.Join(kStopJoinMs);  // it ends right after posting
    if (s_done) s_done(outcome->result);
}

}  // namespace

bool google_sign_in_start(GoogleSignInDone done) {
    if (s_running) return false;
    s_worker.Join(kStopJoinMs);
    auto stop = std::make_shared<ManualResetEvent>();
    const unsigned generation = ++s_generation;
    const bool started = s_worker.Start([stop, generation] {
        auto* outcome = new PostedOutcome{generation, {}};
        GoogleSignInResult& result = outcome->result;
        result.ok = backend_auth_google_oauth_until_stopped(stop.get(), result.username, sizeof(result.username),
                                                            result.email, sizeof(result.email), result.token,
                                                            sizeof(result.token), result.error, sizeof(result.error));
        MainLoop_PostRecord(apply_outcome_idle, outcome, delete_outcome);
    });
    if (!started) return false;
    s_stop = std::move(stop);
    s_done = done;
    s_running = true;
    return true;
}

bool google_sign_in_running() { return s_running; }

void google_sign_in_stop() {
    if (!s_running) return;
    s_running = false;
    ++s_generation;
    if (s_stop) s_stop->Set();
    s_stop.reset();
    s_worker.Join(kStopJoinMs);
}
