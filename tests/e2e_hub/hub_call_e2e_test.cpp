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

TEST(HubCallEndToEnd, TwoAppsInOneRoomHearAndSeeEachOtherWithTheSpeakingDot) {
    // The sound daemons must not meet on a session bus of the test's own.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    LocalService service;
    LocalServiceOptions options;
    options.demo = true;
    ASSERT_TRUE(LocalService_Start(&service, options));
    AppInstance demo("demo"), maria("maria");
    std::string error;
    ASSERT_TRUE(demo.StartSound(&error)) << error;
    ASSERT_TRUE(maria.StartSound(&error)) << error;
    ASSERT_TRUE(demo.StartSignedIn(service, kLocalServiceDemoEmail, 1, &error)) << error;
    ASSERT_TRUE(maria.StartSignedIn(service, "maria@velto.local", 0, &error)) << error;

    for (AppInstance* app : {&demo, &maria}) {
        ASSERT_EQ(app->Ask("resize 1280 800"), "ok");
        ASSERT_EQ(app->Ask("click Velto Lounge"), "ok");
        ASSERT_EQ(app->Ask("dblclick General"), "ok");
    }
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

}  // namespace
