// The password queue's places: shares per owner, turns at the workers, and
// a newcomer's place taken from the owner holding the most.
#include "server/password_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Queues jobs first..last for the owner.
void PushJobs(PasswordQueue* queue, const std::string& owner, uint64_t first, uint64_t last) {
    uint64_t evicted = 0;
    for (uint64_t job = first; job <= last; job++) ASSERT_TRUE(queue->Push(owner, job, &evicted)) << owner << " " << job;
}

std::vector<std::string> PopAll(PasswordQueue* queue) {
    std::vector<std::string> order;
    uint64_t job = 0;
    std::string owner;
    while (queue->Pop(&job, &owner)) order.push_back(owner);
    return order;
}

TEST(PasswordQueue, AnOwnerHoldsOnlyItsShareAndRunningJobsKeepTheirPlaces) {
    PasswordQueue queue({8, 3});
    PushJobs(&queue, "crowd", 1, 3);
    uint64_t evicted = 0;
    EXPECT_FALSE(queue.Push("crowd", 4, &evicted));
    uint64_t job = 0;
    std::string owner;
    ASSERT_TRUE(queue.Pop(&job, &owner));
    EXPECT_EQ(job, 1u);
    EXPECT_FALSE(queue.Push("crowd", 5, &evicted)) << "a running job still holds its place";
    queue.Done("crowd");
    EXPECT_TRUE(queue.Push("crowd", 6, &evicted));
    EXPECT_EQ(queue.Held("crowd"), 3u);
}

TEST(PasswordQueue, OwnersTakeTurnsAtTheWorkers) {
    PasswordQueue queue({64, 16});
    PushJobs(&queue, "crowd", 1, 4);
    PushJobs(&queue, "user", 10, 10);
    PushJobs(&queue, "other", 11, 11);
    EXPECT_EQ(PopAll(&queue), (std::vector<std::string>{"crowd", "user", "other", "crowd", "crowd", "crowd"}));
}

TEST(PasswordQueue, WhenEveryPlaceIsTakenANewcomerGetsOneFromTheHeaviestOwner) {
    PasswordQueue queue({6, 4});
    PushJobs(&queue, "crowd", 1, 4);
    PushJobs(&queue, "second", 5, 6);
    uint64_t evicted = 0;
    ASSERT_EQ(queue.Size(), 6u);
    ASSERT_TRUE(queue.Push("user", 7, &evicted));
    EXPECT_EQ(evicted, 4u) << "the heaviest owner's newest waiting job";
    EXPECT_EQ(queue.Held("crowd"), 3u);
    // Evenness reached: 3, 2, 1; "second" may not take from "crowd" (3 < 2 + 2), "third" may.
    EXPECT_FALSE(queue.Push("second", 8, &evicted));
    EXPECT_TRUE(queue.Push("third", 9, &evicted));
    EXPECT_EQ(evicted, 3u);
    EXPECT_TRUE(queue.Push("fourth", 10, &evicted));
    EXPECT_TRUE(queue.Push("fifth", 11, &evicted));
    EXPECT_FALSE(queue.Push("sixth", 12, &evicted)) << "six owners, one place each: no place changes hands";
    EXPECT_EQ(evicted, 0u);
}

}  // namespace
