/*
 * Runs a function on a std::thread and signals its end through a shared State, since std::thread
 * has no timed join. Start gives one reference to the thread and keeps another. Join takes the
 * object's reference, waits for the done flag, then joins or detaches.
 */
#include "platform/worker_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

struct WorkerThread::State {
    std::mutex mutex;
    std::condition_variable done_cond;
    bool done = false;
    std::thread thread;
};

// A body still running after this second goes on detached, so whatever it uses must be able to
// outlive this object.
WorkerThread::~WorkerThread() { Join(1000); }

bool WorkerThread::Start(std::function<void()> body) {
    if (m_state) return false;
    auto state = std::make_shared<State>();
    try {
        // The thread keeps its own reference so a detached thread never outlives its state.
        state->thread = std::thread([state, body = std::move(body)] {
            body();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->done_cond.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    // Stored only once the thread exists, so a failed Start leaves the object free for another
    // try.
    m_state = std::move(state);
    return true;
}

bool WorkerThread::Join(uint32_t timeoutMs) {
    if (!m_state) return true;
    std::shared_ptr<State> state = std::move(m_state);
    if (state->thread.get_id() == std::this_thread::get_id()) {
        state->thread.detach();  // a thread cannot join itself
        return false;
    }
    bool finished;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        finished = state->done_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                             [&] { return state->done; });
    }
    if (finished) {
        state->thread.join();
    } else {
        state->thread.detach();
    }
    return finished;
}

bool WorkerThread::IsRunning() const {
    if (!m_state) return false;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return !m_state->done;
}

bool WorkerThread::IsCurrentThread() const {
    return m_state && m_state->thread.get_id() == std::this_thread::get_id();
}
