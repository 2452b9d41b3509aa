// Platform layer: ticks, events, bounded joins, text fields, data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/data_dir.h"
#include "platform/manual_event.h"
#include "platform/text.h"
#include "platform/tick.h"
#include "platform/worker_thread.h"
#include "temp_dir.h"

// The lower bound sits 1 ms under the sleep. The upper one is loose because sleep_for may overrun
// by any amount on a busy machine.
TEST(Tick, IsMonotonicAndCountsMilliseconds) {
    uint32_t start = Platform_GetTickMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Unsigned subtraction stays right even if the counter wraps between the readings: 0x0000000E
    // - 0xFFFFFFF0 is 30.
    uint32_t elapsed = Platform_GetTickMs() - start;
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 1000u);
}

// A wall-clock moment in the past maps onto the tick counter as that long
// before the counter's present value; one ahead of now, or too far back,
// is refused as a moment of a clock that was set meanwhile.
TEST(Tick, AWallClockMomentMapsToTheTickThatLongAgo) {
    struct Case {
        int64_t agoMs;
        bool mapped;
    } cases[] = {{0, true}, {40, true}, {4999, true}, {-50, false}, {6000, false}};
    for (const Case& c : cases) {
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        int64_t whenNs = static_cast<int64_t>(wall.tv_sec) * 1000000000 + wall.tv_nsec - c.agoMs * 1000000;
        timespec when{static_cast<time_t>(whenNs / 1000000000), static_cast<long>(whenNs % 1000000000)};
        uint32_t before = Platform_GetTickMs();
        uint32_t tick = 12345;
        bool mapped = Platform_GetTickMsAt(when, 5000, &tick);
        uint32_t after = Platform_GetTickMs();
        ASSERT_EQ(mapped, c.mapped) << c.agoMs << " ms ago";
        if (!mapped) {
            EXPECT_EQ(tick, 12345u) << "a refused moment changed the tick";
            continue;
        }
        // Within the time the call took, less a millisecond for the counter's step.
        EXPECT_GE(tick, before - static_cast<uint32_t>(c.agoMs) - 1) << c.agoMs << " ms ago";
        EXPECT_LE(tick, after - static_cast<uint32_t>(c.agoMs)) << c.agoMs << " ms ago";
    }
}

TEST(ManualResetEvent, StaysSetUntilReset) {
    ManualResetEvent event;
    // A new event starts unset, so this wait runs out after 5 ms and returns false.
    EXPECT_FALSE(event.Wait(5));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));  // manual reset: a wait does not consume it
    event.Reset();
    EXPECT_FALSE(event.IsSet());
}

TEST(ManualResetEvent, SetFromAnotherThreadWakesWaiter) {
    ManualResetEvent event;
    // The thread holds event by reference, so it must be joined before event is destroyed. The
    // checks below are EXPECT, not ASSERT: a fatal one would return early and destroy a joinable
    // std::thread, which calls std::terminate.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    uint32_t start = Platform_GetTickMs();
    EXPECT_TRUE(event.Wait(5000));
    // The bound lies well below the 5000 ms timeout, so a waiter that slept through Set would fail
    // here.
    EXPECT_LT(Platform_GetTickMs() - start, 2000u);
    setter.join();
}

TEST(WorkerThread, JoinWaitsForAThreadThatEnds) {
    WorkerThread worker;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(worker.Start([&] { ran = true; }));
    EXPECT_FALSE(worker.Start([] {}));  // one thread at a time
    EXPECT_TRUE(worker.Join(1000));
    // Reading the flag after a successful Join shows that Join returned true because the body had
    // run to its end.
    EXPECT_TRUE(ran);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(worker.Start([] {}));  // free again after the join
    EXPECT_TRUE(worker.Join(1000));
}

TEST(WorkerThread, JoinGivesUpOnAStuckThread) {
    WorkerThread worker;
    // Shared with the thread: it outlives this test once Join has given up on it.
    auto release = std::make_shared<ManualResetEvent>();
    auto finished = std::make_shared<ManualResetEvent>();
    ASSERT_TRUE(worker.Start([release, finished] {
        // This wait is bounded so that the thread ends even if the test never sets release.
        release->Wait(5000);
        finished->Set();
    }));
    uint32_t start = Platform_GetTickMs();
    // The thread is still blocked on release at this point, so a 50 ms join has to run out and
    // return false.
    EXPECT_FALSE(worker.Join(50));
    EXPECT_LT(Platform_GetTickMs() - start, 1000u);
    EXPECT_FALSE(worker.IsRunning());  // the object is free for the next Start
    release->Set();
    EXPECT_TRUE(finished->Wait(5000));  // the detached thread still ends on its own
}

TEST(Text, CopyCutsAndTerminates) {
    // The capacity counts the terminator: "hello" with 4 keeps "hel", and a capacity of 1 leaves
    // room for the terminator alone. A null source copies as empty text.
    struct Case {
        const char* src;
        size_t capacity;
        const char* expected;
    } cases[] = {
        {"hello", 16, "hello"}, {"hello", 4, "hel"}, {"", 4, ""}, {nullptr, 4, ""}, {"x", 1, ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The filler makes a missing terminator show up as stray Z characters in the comparison.
        memset(buffer, 'Z', sizeof(buffer));
        Text_Copy(buffer, c.capacity, c.src);
        EXPECT_STREQ(buffer, c.expected) << (c.src ? c.src : "(null)") << " cap " << c.capacity;
    }
}

TEST(Text, Utf8CopyNeverSplitsACharacter) {
    // Capacity 5 leaves 4 bytes for text: "Mar" takes 3 and the two-byte letter needs 2, so it is
    // dropped whole. The literals are split before "a" because a hex escape would swallow it as
    // another digit.
    struct Case {
        const char* src;
        size_t capacity;
        const char* expected;
    } cases[] = {
        {"Mar\xC3\xAD" "a", 5, "Mar"},            // 'í' would not fit whole
        {"Mar\xC3\xAD" "a", 6, "Mar\xC3\xAD"},    // it fits
        {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC"},
        {"\xF0\x9F\x8E\xA4" "x", 4, ""},
        {"abc", 4, "abc"},
    };
    for (const Case& c : cases) {
        char buffer[16];
        Text_CopyUtf8(buffer, c.capacity, c.src);
        EXPECT_STREQ(buffer, c.expected) << "cap " << c.capacity;
    }
}

TEST(Text, FormatCutsToCapacity) {
    char buffer[8];
    // The full text "host:3602" has 9 characters. The result is the 7 that were kept, unlike
    // snprintf, which would report 9.
    EXPECT_EQ(Text_Format(buffer, sizeof(buffer), "%s:%d", "host", 3602), 7u);
    EXPECT_STREQ(buffer, "host:36");
}

TEST(Text, FormatWholeKeepsOnlyATextThatFits) {
    char buffer[8] = "stale";
    // "hos:360" is 7 characters plus the terminator, an exact fit for 8 bytes. The 9-character
    // text below does not fit, and the buffer is emptied rather than left with the earlier text.
    EXPECT_TRUE(Text_FormatWhole(buffer, sizeof(buffer), "%s:%d", "hos", 360));
    EXPECT_STREQ(buffer, "hos:360");
    EXPECT_FALSE(Text_FormatWhole(buffer, sizeof(buffer), "%s:%d", "host", 3602));
    EXPECT_STREQ(buffer, "");
}

TEST(DataFolder, UsesAppDataWhenSetElseXdgConfig) {
    TempDir temp("velto-datadir");
    ASSERT_TRUE(temp.Made());
    const std::string root = temp.Path();
    // The environment belongs to the whole process, so the variable is removed again at the end of
    // the test.
    setenv("APPDATA", root.c_str(), 1);
    char folder[512];
    ASSERT_TRUE(Platform_GetDataFolder(folder, sizeof(folder)));
    EXPECT_EQ(std::string(folder), root + "/TolvanePro");
    struct stat info{};
    ASSERT_EQ(stat(folder, &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The folder name with its slash is already 11 characters, so no root could make the path fit
    // in 8 bytes.
    char tiny[8];
    EXPECT_FALSE(Platform_GetDataFolder(tiny, sizeof(tiny)));

    setenv("APPDATA", "", 1);  // empty counts as unset: the XDG folder is used
    ASSERT_TRUE(Platform_GetDataFolder(folder, sizeof(folder)));
    EXPECT_NE(std::string(folder).find("/TolvanePro"), std::string::npos);
    EXPECT_NE(std::string(folder), root + "/TolvanePro");
    unsetenv("APPDATA");
}
