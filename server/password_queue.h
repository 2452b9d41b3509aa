// The places of the password queue, shared fairly between owners (an
// account, all guesses at accounts that do not exist, all sign-ups): an
// owner holds at most a share of the places, owners take turns at the
// workers, and when every place is taken a newcomer gets one from the owner
// that holds the most, so that no crowd can keep the others out. The queue
// orders job ids only; the caller keeps the jobs. Main loop only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

struct PasswordQueueLimits {
    size_t places = 64;          // jobs waiting or running
    size_t placesPerOwner = 16;  // of those, one owner's
};

class PasswordQueue {
public:
    explicit PasswordQueue(PasswordQueueLimits limits = {}) : limits_(limits) {}

    // Queues the job; false when it gets no place (its owner holds its share,
    // or every place is taken by owners holding no more than it would).
    // *evicted is set to the waiting job that gave its place up, or 0.
    bool Push(const std::string& owner, uint64_t job, uint64_t* evicted);
    // The next job to run, owners in turn; false when none waits. The job
    // keeps its place until Done.
    bool Pop(uint64_t* job, std::string* owner);
    void Done(const std::string& owner);

    size_t Held(const std::string& owner) const;
    size_t Size() const { return held_; }

private:
    struct Owner {
        size_t held = 0;  // waiting and running
        std::deque<uint64_t> waiting;
    };
    void Release(const std::string& owner);
    // The owner holding the most places among those with a job waiting.
    std::string Heaviest() const;

    PasswordQueueLimits limits_;
    std::unordered_map<std::string, Owner> owners_;
    std::deque<std::string> turns_;  // owners with a waiting job, next first
    size_t held_ = 0;
};
