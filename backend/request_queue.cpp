// The request threads and the hand-over of answers (see request_queue.h).
#include "backend/request_queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <glib.h>

#include "backend/http_client.h"

namespace {

// Enough for a space's rooms, members and pictures to travel side by side,
// few enough that a burst of clicks cannot open many connections.
constexpr int kRequestThreads = 4;

struct Job {
    RequestLane* lane;
    uint64_t lane_generation;
    uint64_t session_generation;
    RequestWork work;
    RequestAnswer answer;
    // Published with release/acquire: ThreadSanitizer cannot see the main
    // context's own lock between the request thread and the UI thread.
    std::atomic<bool> answered{false};
};

// Hands the job back to the UI thread. At the default priority, not idle:
// an answer is not held back behind the frames GTK draws meanwhile.
void post_to_ui_thread(GSourceFunc task, Job* job) {
    job->answered.store(true, std::memory_order_release);
    g_idle_add_full(G_PRIORITY_DEFAULT, task, job, [](gpointer record) { delete static_cast<Job*>(record); });
}

// Written on the UI thread only; read there when an answer arrives.
uint64_t s_session_generation = 0;
std::atomic<int> s_in_flight{0};

class RequestThreads {
public:
    ~RequestThreads() { Stop(); }

    void Push(Job* job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                // Too late to run: the answer is dropped like any other.
                post_to_ui_thread(drop_job, job);
                return;
            }
            if (m_threads.empty()) {
                for (int i = 0; i < kRequestThreads; ++i) m_threads.emplace_back([this] { Run(); });
            }
            m_jobs.push_back(job);
        }
        m_wake.notify_one();
    }

    void Stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            threads.swap(m_threads);
        }
        m_wake.notify_all();
        http_cancel_all();
        for (std::thread& thread : threads) thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Job* job : m_jobs) {
            drop_job(job);
            delete job;
        }
        m_jobs.clear();
        // A later run of the application starts the threads again.
        m_stopping = false;
    }

private:
    static gboolean drop_job(gpointer record) {
        static_cast<Job*>(record)->answered.load(std::memory_order_acquire);
        settle(*static_cast<Job*>(record));
        s_in_flight.fetch_sub(1);
        return G_SOURCE_REMOVE;
    }

    // True when the job's answer is still wanted; it no longer counts as under way.
    static bool settle(const Job& job) {
        RequestLane& lane = *job.lane;
        const bool current = job.lane_generation == lane.generation && job.session_generation == s_session_generation;
        if (current && lane.current > 0) lane.current--;
        return current;
    }

    void Run() {
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping) return;
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            if (job->work) job->work();
            post_to_ui_thread(answer_job, job);
        }
    }

    static gboolean answer_job(gpointer record) {
        Job* job = static_cast<Job*>(record);
        job->answered.load(std::memory_order_acquire);
        s_in_flight.fetch_sub(1);
        if (settle(*job) && job->answer) job->answer();
        return G_SOURCE_REMOVE;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job*> m_jobs;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

RequestThreads s_threads;

// A new request of the lane: under way until its answer is applied or dropped.
void count_under_way(RequestLane& lane) {
    if (lane.session != s_session_generation) {
        lane.session = s_session_generation;
        lane.current = 0;
    }
    lane.current++;
    s_in_flight.fetch_add(1);
}

/* --- Waits on the main loop --- */

constexpr guint kWaitPollMs = 20;

struct Wait {
    RequestLane* lane;
    uint64_t lane_generation;
    uint64_t session_generation;
    std::function<bool()> settled;
    RequestAnswer then;
    gint64 deadline_us;
};

bool wait_is_current(const Wait& wait) {
    return wait.lane_generation == wait.lane->generation && wait.session_generation == s_session_generation;
}

gboolean wait_tick(gpointer data) {
    auto* wait = static_cast<Wait*>(data);
    if (!wait_is_current(*wait)) {
        s_in_flight.fetch_sub(1);
        return G_SOURCE_REMOVE;
    }
    if (!wait->settled() && g_get_monotonic_time() < wait->deadline_us) return G_SOURCE_CONTINUE;
    s_in_flight.fetch_sub(1);
    if (wait->lane->current > 0) wait->lane->current--;
    if (wait->then) wait->then();
    return G_SOURCE_REMOVE;
}

void free_wait(gpointer data) { delete static_cast<Wait*>(data); }

}  // namespace

void RequestQueue_WaitFor(RequestLane& lane, std::function<bool()> settled, uint32_t timeout_ms,
                          RequestAnswer then) {
    if (settled()) {
        if (then) then();
        return;
    }
    count_under_way(lane);
    auto* wait = new Wait{&lane,           lane.generation, s_session_generation, std::move(settled), std::move(then),
                          g_get_monotonic_time() + gint64(timeout_ms) * 1000};
    g_timeout_add_full(G_PRIORITY_DEFAULT, kWaitPollMs, wait_tick, wait, free_wait);
}

void RequestQueue_Submit(RequestLane& lane, RequestWork work, RequestAnswer answer) {
    count_under_way(lane);
    s_threads.Push(new Job{&lane, lane.generation, s_session_generation, std::move(work), std::move(answer)});
}

void RequestQueue_Advance(RequestLane& lane) {
    lane.generation++;
    lane.current = 0;
}

bool RequestQueue_Busy(const RequestLane& lane) { return lane.session == s_session_generation && lane.current > 0; }

void RequestQueue_EndSession() { s_session_generation++; }

uint64_t RequestQueue_Session() { return s_session_generation; }

int RequestQueue_InFlight() { return s_in_flight.load(); }

void RequestQueue_Shutdown() { s_threads.Stop(); }
