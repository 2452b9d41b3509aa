// Tests of this process's voice session against the local service's voice
// server, also in this process on 127.0.0.1, with every session callback
// recorded (g_recorder).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "server/voice/voice_server.h"
#include "tests/voice/voice_test_support.h"
#include "voice/network.h"
#include "voice/network_internal.h"

class VoiceServerSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VoiceServer_Start("127.0.0.1", 0));
        port = VoiceServer_GetPort();
        ASSERT_TRUE(Network_Init());
        g_recorder.Clear();
        Recorder_RegisterAll();
    }
    void TearDown() override {
        Network_Disconnect();
        VoiceServer_Stop();
        Recorder_UnregisterAll();
        Network_SetTickSourceForTest(nullptr);
        Network_Cleanup();
    }
    std::string Url() const { return "udp://127.0.0.1:" + std::to_string(port) + "/voice"; }
    int port = 0;
};
