// Hand-over of work from other threads to the default main context.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop_post.h"

namespace {

// The tests post work from worker threads, then run the default GLib context by hand on the test
// thread and look at what ran, where and in which order. RecordTask appends to g_ran without a
// lock, which works because tasks run on the test thread and workers are joined before the list is
// read. Each test that uses g_ran clears it first.
struct Ran {
    int number;
    std::string text;
    bool textWasNull;
    std::thread::id thread;
};
std::vector<Ran> g_ran;

void RecordTask(int number, const char* text) {
    // Null is stored as an empty string, so the extra flag is what tells it from "".
    g_ran.push_back({number, text ? text : "", text == nullptr, std::this_thread::get_id()});
}

void DrainDefaultContext() {
    // FALSE means do not block: the loop ends as soon as no source is ready.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(MainLoopPost, TasksFromAWorkerRunOnTheLoopThreadInOrderWithTheirOwnCopy) {
    g_ran.clear();
    std::thread worker([] {
        char buffer[16];
        for (int i = 0; i < 3; ++i) {
            snprintf(buffer, sizeof(buffer), "msg%d", i);
            MainLoop_PostText(RecordTask, i, buffer);
        }
        strcpy(buffer, "clobbered");  // the posted copies must not see this
        MainLoop_PostText(RecordTask, 9, nullptr);
    });
    // Joining first means that all four posts are made, so the empty list below shows that posting
    // alone runs nothing.
    worker.join();
    EXPECT_TRUE(g_ran.empty());  // nothing runs before the loop does
    DrainDefaultContext();
    ASSERT_EQ(g_ran.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_ran[i].number, i);
        EXPECT_EQ(g_ran[i].text, "msg" + std::to_string(i));
        EXPECT_EQ(g_ran[i].thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(g_ran[3].textWasNull);
    DrainDefaultContext();
    EXPECT_EQ(g_ran.size(), 4u);  // one-shot
}

// Runs as an idle callback, so the loop is dispatching on this thread. Had the task been queued,
// "after" would come first in g_ran.
gboolean PostFromInsideDispatch(gpointer) {
    MainLoop_RunOrPostText(RecordTask, 1, "now");
    g_ran.push_back({2, "after", false, std::this_thread::get_id()});
    // An idle source that stayed installed would be ready again at once, and DrainDefaultContext
    // would not end.
    return G_SOURCE_REMOVE;
}

TEST(MainLoopPost, RunOrPostRunsAtOnceInsideTheLoopAndQueuesElsewhere) {
    g_ran.clear();
    g_idle_add(PostFromInsideDispatch, nullptr);
    DrainDefaultContext();
    ASSERT_EQ(g_ran.size(), 2u);
    EXPECT_EQ(g_ran[0].text, "now");  // ran before the dispatching code went on

    g_ran.clear();
    std::thread([] { MainLoop_RunOrPostText(RecordTask, 3, "queued"); }).join();
    EXPECT_TRUE(g_ran.empty());
    DrainDefaultContext();
    ASSERT_EQ(g_ran.size(), 1u);
    EXPECT_EQ(g_ran[0].text, "queued");
}

std::atomic<int> g_recordsFreed;

TEST(MainLoopPost, RecordIsFreedAfterItsTaskRan) {
    g_recordsFreed = 0;
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer. The initialiser runs only once, hence the separate reset.
    static int seen = 0;
    seen = 0;
    std::thread([] {
        MainLoop_PostRecord([](void* record) { seen = *static_cast<int*>(record); }, new int(42),
                            [](void* record) {
                                delete static_cast<int*>(record);
                                ++g_recordsFreed;
                            });
    }).join();
    EXPECT_EQ(g_recordsFreed, 0);
    DrainDefaultContext();
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(g_recordsFreed, 1);
}

}  // namespace
