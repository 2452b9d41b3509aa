// A worker thread that can be joined with a bounded wait.
// std::thread::join waits forever; the engine modules must not hang shut-down
// on a thread that ignores its stop event, so Join gives up after a time-out
// and lets the thread finish on its own (its shared state stays alive until then).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // False when a thread is already running or could not be created.
    bool Start(std::function<void()> body);
    // True when the thread ended within timeoutMs; false when it was left to end
    // on its own. Either way the object is free for the next Start afterwards.
    bool Join(uint32_t timeoutMs);
    bool IsRunning() const;
    // True when called from this worker's own thread.
    bool IsCurrentThread() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
