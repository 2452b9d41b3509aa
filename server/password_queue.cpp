// Fair places in the password queue (see password_queue.h).
#include "server/password_queue.h"

#include <algorithm>

// Keeps two views of the same jobs: owners_ counts the places an owner holds, and turns_ lists
// each owner with a waiting job exactly once. Push takes a place, and Pop only moves a job from
// waiting to running, so the place comes back through Done or through an eviction inside Push.
size_t PasswordQueue::Held(const std::string& owner) const {
    auto found = owners_.find(owner);
    return found == owners_.end() ? 0 : found->second.held;
}

std::string PasswordQueue::Heaviest() const {
    const std::string* heaviest = nullptr;
    size_t most = 0;
    for (const std::string& owner : turns_) {
        size_t held = owners_.at(owner).held;
        if (held > most) {
            most = held;
            heaviest = &owner;
        }
    }
    return heaviest ? *heaviest : std::string();
}

bool PasswordQueue::Push(const std::string& owner, uint64_t job, uint64_t* evicted) {
    *evicted = 0;
    size_t mine = Held(owner);
    if (mine >= limits_.placesPerOwner) return false;
    if (held_ >= limits_.places) {
        // A place changes hands only toward evenness: the heaviest owner
        // keeps at least as many as the newcomer then holds.
        std::string heaviest = Heaviest();
        // To a newcomer holding 0 places, an owner with 1 gives nothing, while an owner with 2
        // gives one and both end with 1.
        if (heaviest.empty() || heaviest == owner || Held(heaviest) < mine + 2) return false;
        Owner& giver = owners_.at(heaviest);
        *evicted = giver.waiting.back();
        // The newest waiting job goes, so the older ones keep their order.
        giver.waiting.pop_back();
        if (giver.waiting.empty()) turns_.erase(std::find(turns_.begin(), turns_.end(), heaviest));
        Release(heaviest);
    }
    Owner& entry = owners_[owner];
    if (entry.waiting.empty()) turns_.push_back(owner);
    entry.waiting.push_back(job);
    entry.held++;
    held_++;
    return true;
}

bool PasswordQueue::Pop(uint64_t* job, std::string* owner) {
    if (turns_.empty()) return false;
    *owner = turns_.front();
    turns_.pop_front();
    Owner& entry = owners_.at(*owner);
    *job = entry.waiting.front();
    entry.waiting.pop_front();
    if (!entry.waiting.empty()) turns_.push_back(*owner);
    return true;
}

void PasswordQueue::Done(const std::string& owner) { Release(owner); }

void PasswordQueue::Release(const std::string& owner) {
    auto found = owners_.find(owner);
    if (found == owners_.end()) return;
    held_--;
    // An owner without places is dropped, so the map does not grow with every name seen.
    if (--found->second.held == 0) owners_.erase(found);
}
