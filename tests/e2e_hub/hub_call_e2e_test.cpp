// End to end through the whole app: two instances of the real program, each
// in its own process with its own data folder, display, session bus and
// PulseAudio daemon, signed in to the local service as demo and maria. Each
// opens Velto Lounge and double-clicks its General room with the X pointer;
// each then hears the other at its speaker monitor and sees the other under
// the room, with the speaking dot lit on screen while the other speaks.
//
// Set VELTO_SCREENSHOT_DIR to keep screenshots of both hubs and settings tabs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app_instance_driver.h"
#include "local_service.h"

namespace {

std::string ScreenshotPath(const std::string& name) {
    const char* folder = getenv("VELTO_SCREENSHOT_DIR");
    return folder && folder[0] ? std::string(folder) + "/" + name : "";
}

void Screenshot(AppInstance& app, const std::string& name) {
    const std::string path = ScreenshotPath(name);
    if (!path.empty()) {
        EXPECT_EQ(app.Ask("shot " + path), "ok");
    }
}

// The demo service, demo (in English) and maria (in her language) each on
// Velto Lounge and double-clicking its General room.
void StartBothInGeneral(LocalService* service, AppInstance& demo, AppInstance& maria, int mariaLanguage) {
    // The sound daemons must not meet on a session bus of the test's own.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    LocalServiceOptions options;
    options.demo = true;
    ASSERT_TRUE(LocalService_Start(service, options));
    std::string error;
    ASSERT_TRUE(demo.StartSound(&error)) << error;
    ASSERT_TRUE(maria.StartSound(&error)) << error;
    ASSERT_TRUE(demo.StartSignedIn(*service, kLocalServiceDemoEmail, 1, &error)) << error;
    ASSERT_TRUE(maria.StartSignedIn(*service, "maria@velto.local", mariaLanguage, &error)) << error;
    for (AppInstance* app : {&demo, &maria}) {
        ASSERT_EQ(app->Ask("resize 1280 800"), "ok");
        ASSERT_EQ(app->Ask("click Velto Lounge"), "ok");
        ASSERT_EQ(app->Ask("dblclick General"), "ok");
    }
}

TEST(HubCallEndToEnd, TwoAppsInOneRoomHearAndSeeEachOtherWithTheSpeakingDot) {
    LocalService service;
    AppInstance demo("demo"), maria("maria");
    ASSERT_NO_FATAL_FAILURE(StartBothInGeneral(&service, demo, maria, 0));
    EXPECT_EQ(demo.Ask("wait-people demo:0,maria:0 15000"), "ok demo:0,maria:0");
    EXPECT_EQ(maria.Ask("wait-people maria:0,demo:0 15000"), "ok maria:0,demo:0");
    EXPECT_EQ(LocalService_ReadLog(service).find("Error"), std::string::npos);

    // demo speaks: maria hears it and sees demo's dot lit, then out again.
    ASSERT_GE(HearTone(demo, maria, 440.0f), 0) << "maria heard nothing";
    EXPECT_EQ(maria.Ask("wait-people maria:0,demo:1 4000"), "ok maria:0,demo:1");
    Screenshot(maria, "hub-call-es.png");
    EXPECT_EQ(maria.Ask("wait-people maria:0,demo:0 6000"), "ok maria:0,demo:0");

    // maria speaks: demo hears her and sees her dot.
    ASSERT_GE(HearTone(maria, demo, 660.0f), 0) << "demo heard nothing";
    EXPECT_EQ(demo.Ask("wait-people demo:0,maria:1 4000"), "ok demo:0,maria:1");
    Screenshot(demo, "hub-call-en.png");
    EXPECT_EQ(demo.Ask("wait-people demo:0,maria:0 6000"), "ok demo:0,maria:0");

    if (!ScreenshotPath("x").empty()) {
        for (auto [app, language] : {std::pair{&demo, "en"}, std::pair{&maria, "es"}}) {
            EXPECT_EQ(app->Ask("tab 1"), "ok");
            Screenshot(*app, std::string("settings-") + language + ".png");
            EXPECT_EQ(app->Ask("wheel 10"), "ok");
            Screenshot(*app, std::string("settings-end-") + language + ".png");
        }
    }
    demo.Stop();
    maria.Stop();
    LocalService_Stop(&service);
}

// The audio frames the service counted for the last call that ended ("left room ... after N audio frames").
int FramesOfLastLeave(const LocalService& service) {
    const std::string log = LocalService_ReadLog(service);
    const size_t left = log.rfind(" left room ");
    const size_t after = left == std::string::npos ? left : log.find(" after ", left);
    return after == std::string::npos ? -1 : std::atoi(log.c_str() + after + 7);
}

// Waits until the service has logged the next leave (there were `before` of them).
bool WaitForLeave(const LocalService& service, size_t before) {
    for (int i = 0; i < 40; ++i) {
        const std::string log = LocalService_ReadLog(service);
        size_t count = 0;
        for (size_t at = log.find(" left room "); at != std::string::npos; at = log.find(" left room ", at + 1)) ++count;
        if (count > before) return true;
        usleep(50000);
    }
    return false;
}

// Polls the call marks under the room until they read wanted; what they read last.
std::string WaitForMarks(AppInstance& app, const std::string& wanted) {
    std::string read;
    for (int i = 0; i < 30 && read != "ok " + wanted; ++i) {
        if (i > 0) usleep(100000);
        read = app.Ask("marks");
    }
    return read;
}

// The call controls between two real apps: mute and deafen from the call
// bar, the window's shortcut keys and the actions of a second process,
// what each side then hears at its speaker monitor and what the service
// receives, and the muted and deafened marks the service relays; leave seen
// by the other side within a second; voice activity sending only the talk
// and its hang-over.
TEST(HubCallEndToEnd, MuteDeafenLeaveAndVoiceActivityAsHeardAndCountedBetweenTwoApps) {
    LocalService service;
    AppInstance demo("demo"), maria("maria");
    ASSERT_NO_FATAL_FAILURE(StartBothInGeneral(&service, demo, maria, 1));
    ASSERT_EQ(maria.Ask("wait-people maria:0,demo:0 15000"), "ok maria:0,demo:0");
    ASSERT_EQ(demo.Ask("wait-shown 5000 General · Velto Lounge"), "ok") << "the call bar names the call";

    // Muted by the bar's button: maria hears nothing; unmuted by the shortcut, she does.
    ASSERT_EQ(demo.Ask("press Mute"), "ok");
    EXPECT_EQ(WaitForMarks(maria, "maria:-,demo:Muted"), "ok maria:-,demo:Muted") << "the service relays the mark";
    EXPECT_LT(HearTone(demo, maria, 440.0f), 0) << "muted, yet maria heard demo";
    ASSERT_EQ(demo.Ask("window-key ctrl+shift+m"), "ok");
    ASSERT_EQ(demo.Ask("wait-shown 3000 Mute"), "ok");
    EXPECT_GE(HearTone(demo, maria, 440.0f), 0) << "unmuted, maria heard nothing";

    // Deafened by the shortcut: nothing reaches maria's speaker; undeafened
    // over D-Bus from another process, it does again.
    ASSERT_EQ(maria.Ask("window-key ctrl+shift+d"), "ok");
    ASSERT_EQ(maria.Ask("wait-shown 3000 Undeafen"), "ok");
    EXPECT_EQ(WaitForMarks(demo, "demo:-,maria:Deafened"), "ok demo:-,maria:Deafened");
    EXPECT_EQ(WaitForMarks(maria, "maria:Deafened,demo:-"), "ok maria:Deafened,demo:-") << "her own mark too";
    EXPECT_LT(HearTone(demo, maria, 550.0f), 0) << "deafened, yet maria's speaker played demo";
    ASSERT_EQ(maria.Ask("dbus-action toggle-deafen"), "ok");
    ASSERT_EQ(maria.Ask("wait-shown 3000 Deafen"), "ok");
    EXPECT_GE(HearTone(demo, maria, 550.0f), 0) << "undeafened, maria heard nothing";

    // Leave: maria's roster loses demo within a second.
    size_t leaves = 0;
    ASSERT_EQ(demo.Ask("press Leave call"), "ok");
    EXPECT_EQ(maria.Ask("wait-people maria:0 1000"), "ok maria:0");
    ASSERT_TRUE(WaitForLeave(service, leaves++));
    EXPECT_GT(FramesOfLastLeave(service), 0);

    // Muted through velto --action before the next call: the service receives no frame of it.
    ASSERT_EQ(demo.Ask("app-action toggle-mute"), "ok");
    ASSERT_EQ(demo.Ask("dblclick General"), "ok");
    ASSERT_EQ(maria.Ask("wait-people maria:0,demo:0 10000"), "ok maria:0,demo:0");
    ASSERT_EQ(demo.Ask("wait-shown 3000 Unmute"), "ok") << "the mute outlives the call";
    EXPECT_LT(HearTone(demo, maria, 440.0f), 0);
    ASSERT_EQ(demo.Ask("press Leave call"), "ok");
    ASSERT_TRUE(WaitForLeave(service, leaves++));
    EXPECT_EQ(FramesOfLastLeave(service), 0) << LocalService_ReadLog(service);

    // Voice activity: one second of tone in a call otherwise silent sends
    // the tone's 100 frames, the 30 of the hang-over and one of pre-roll.
    ASSERT_EQ(demo.Ask("tab 1"), "ok");
    ASSERT_EQ(demo.Ask("wheel 10"), "ok");
    ASSERT_EQ(demo.Ask("pick Transmit: = 1"), "ok");
    ASSERT_EQ(demo.Ask("tab 0"), "ok");
    ASSERT_EQ(demo.Ask("dbus-action toggle-mute"), "ok");
    ASSERT_EQ(demo.Ask("dblclick General"), "ok");
    ASSERT_EQ(maria.Ask("wait-people maria:0,demo:0 10000"), "ok maria:0,demo:0");
    usleep(1000000);
    maria.Ears().Clear();
    demo.Mic().QueueTone(440.0f, 0.3f, 1000);
    EXPECT_GE(maria.Ears().WaitForSoundAbove(0.05f, 4000), 0) << "voice activity, maria heard nothing";
    usleep(1500000);
    ASSERT_EQ(demo.Ask("press Leave call"), "ok");
    ASSERT_TRUE(WaitForLeave(service, leaves++));
    const int frames = FramesOfLastLeave(service);
    printf("voice activity: %d frames sent for 1 s of tone in 3.5 s of call\n", frames);
    EXPECT_GE(frames, 120) << LocalService_ReadLog(service);
    EXPECT_LE(frames, 145) << LocalService_ReadLog(service);

    demo.Stop();
    maria.Stop();
    LocalService_Stop(&service);
}

}  // namespace
