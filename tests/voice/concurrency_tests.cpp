// Sends from three threads at once (as the user interface, capture and
// network threads do) while the network thread receives audio and answers.
// Run under the ThreadSanitizer build as well: this is where a shared packet
// buffer or a torn sequence counter would show.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/voice/voice_test_support.h"
#include "voice/network.h"
#include "voice/network_internal.h"
#include "voice/forwarded_audio.h"
#include "voice/packet.h"

namespace {

constexpr int kPacketsPerThread = 300;

// Frame i: its index in the first two bytes, then a pattern of its own, with a length of its own.
std::vector<uint8_t> AudioFrame(int index) {
    std::vector<uint8_t> frame(64 + index % 64);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(index * 3 + i);
    frame[0] = static_cast<uint8_t>(index >> 8);
    frame[1] = static_cast<uint8_t>(index);
    return frame;
}

class VoiceConcurrency : public VoiceSessionTest {
protected:
    void SetUp() override {
        VoiceSessionTest::SetUp();
        FakeClock_Uninstall();  // real ticks: heartbeats and releases run as in use
    }
};

TEST_F(VoiceConcurrency, ThreeSendingThreadsNeverShareNumbersOrBuffers) {
    ASSERT_TRUE(Connect(9));

    // The server side: collects everything and keeps the network thread busy
    // with audio and heartbeat answers meanwhile.
    std::atomic<bool> stop{false};
    std::vector<Datagram> received;
    std::thread server([&] {
        int sent = 0;
        while (!stop.load()) {
            Datagram datagram;
            if (peer.Receive(&datagram, 1)) {
                if (datagram.type == MSG_HEARTBEAT) peer.Send(MSG_HEARTBEAT_ACK, 9, "beat");
                received.push_back(std::move(datagram));
            }
            std::string audio("\x00\x00\x00\x00", 4);
            audio[3] = static_cast<char>(++sent);
            audio += std::string(200, 'p');
            peer.Send(MSG_AUDIO, 9, audio);
            if (sent % 50 == 0) peer.Send(MSG_SPEAKING, 9, "{\"peerId\":\"2\",\"speaking\":true}");
        }
    });

    std::vector<std::thread> senders;
    senders.emplace_back([] {
        for (int i = 0; i < kPacketsPerThread; ++i) {
            std::vector<uint8_t> frame = AudioFrame(i);
            EXPECT_TRUE(Network_SendAudio(frame.data(), static_cast<int>(frame.size())));
        }
    });
    senders.emplace_back([] {
        for (int i = 0; i < kPacketsPerThread; ++i) {
            std::string json = "{\"n\":" + std::to_string(i) + "}";
            EXPECT_TRUE(Network_SendMessage(MSGKIND_JOIN, json.c_str()));
        }
    });
    senders.emplace_back([] {
        for (int i = 0; i < kPacketsPerThread; ++i) EXPECT_TRUE(Network_SendSpeakingState(i % 2 == 0));
    });
    for (std::thread& sender : senders) sender.join();
    // Let the last datagrams arrive, then stop the server side.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.store(true);
    server.join();

    std::set<uint32_t> sequences;
    int audio = 0, messages = 0, speaking = 0;
    std::set<int> audioSeen, messagesSeen;
    for (const Datagram& d : received) {
        EXPECT_TRUE(sequences.insert(d.sequence).second) << "sequence " << d.sequence << " used twice";
        EXPECT_EQ(d.sessionId, 9u);
        if (d.type == MSG_AUDIO) {
            ++audio;
            // The frame must be whole and unmixed.
            ASSERT_GE(d.payload.size(), 6u);
            int index = (d.payload[4] << 8) | d.payload[5];
            EXPECT_EQ(std::vector<uint8_t>(d.payload.begin() + 4, d.payload.end()), AudioFrame(index))
                << "audio frame " << index << " corrupted";
            audioSeen.insert(index);
        } else if (d.type == MSG_JOIN_ROOM) {
            ++messages;
            std::string text = d.Text();
            ASSERT_EQ(text.rfind("{\"n\":", 0), 0u) << text;
            messagesSeen.insert(std::stoi(text.substr(5)));
        } else if (d.type == MSG_SPEAKING) {
            ++speaking;
            EXPECT_EQ(d.payload.size(), 1u);
        }
    }
    EXPECT_EQ(audio, kPacketsPerThread);
    EXPECT_EQ(messages, kPacketsPerThread);
    EXPECT_EQ(speaking, kPacketsPerThread);
    EXPECT_EQ(audioSeen.size(), static_cast<size_t>(kPacketsPerThread));
    EXPECT_EQ(messagesSeen.size(), static_cast<size_t>(kPacketsPerThread));
    // Received audio went through the jitter buffer on the network thread.
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    EXPECT_FALSE(g_recorder.audio.empty());
}

TEST_F(VoiceConcurrency, SendsRacingDisconnectEndCleanly) {
    ASSERT_TRUE(Connect(10));
    std::atomic<bool> started{false};
    std::atomic<int> refused{0};
    std::thread capture([&] {
        const uint8_t frame[1920] = {};
        for (int i = 0; i < 2000; ++i) {
            if (!Network_SendAudio(frame, sizeof(frame))) refused.fetch_add(1);
            started.store(true);
        }
    });
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    Network_Disconnect();
    capture.join();
    EXPECT_FALSE(Network_IsConnected());
    EXPECT_FALSE(Network_SendAudio(reinterpret_cast<const uint8_t*>("x"), 1));
}

}  // namespace

namespace {

// A confirmed Opus session: forwarded frames of two talkers arrive while the
// output's thread pulls the playout and the capture thread sends and reads
// the loss for its FEC; the talkers' buffers, room and counters are shared
// by all three.
std::atomic<int> g_talkerFrames{0};
void CountTalkerFrames(int, const char*, int event, const uint8_t*, int, int) {
    if (event == TALKER_FRAME) g_talkerFrames.fetch_add(1);
}

TEST_F(VoiceConcurrency, ForwardedTalkersAreQueuedPlayedAndMeasuredFromThreeThreads) {
    ASSERT_TRUE(Connect(9));
    g_talkerFrames.store(0);
    Network_SetTalkerCallback(CountTalkerFrames);
    ASSERT_TRUE(Network_SendMessage(MSGKIND_JOIN, "{\"roomId\":\"r\",\"username\":\"me\",\"codec\":\"opus\"}"));
    Datagram join;
    ASSERT_TRUE(peer.ReceiveType(MSG_JOIN_ROOM, &join));
    peer.Send(MSG_JOIN_ROOM, 9, "{\"roomId\":\"r\",\"existingPeers\":[{\"id\":\"aa\"},{\"id\":\"bb\"}],\"codec\":\"opus\"}");
    ASSERT_TRUE(WaitFor([] { return Network_VoiceCodecIsOpus(); }, 2000));

    std::atomic<bool> stop{false};
    std::thread server([&] {
        const uint8_t packet[] = {0x00, 0x01, 0x02};  // a 10 ms SILK frame: its header and two bytes
        for (uint32_t i = 0; !stop.load(); ++i) {
            for (const char* talker : {"aa", "bb"}) {
                uint8_t payload[kForwardedMaxPayload];
                int length = ForwardedAudio_Write(1000 + 10 * i, i, talker, packet, sizeof packet, payload, sizeof payload);
                peer.Send(MSG_AUDIO, 9, std::string(reinterpret_cast<char*>(payload), static_cast<size_t>(length)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::thread output([&] {
        while (!stop.load()) {
            Network_PlayDueAudio(480);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::thread capture([&] {
        uint8_t frame[40] = {0x00};
        for (int i = 0; !stop.load(); ++i) {
            Network_SendAudioAt(frame, sizeof frame, 5000 + 10 * static_cast<uint32_t>(i));
            if (i % 10 == 0) Network_TakeReceiveLossPercent();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_TRUE(WaitFor([] { return g_talkerFrames.load() >= 100; }, 5000)) << g_talkerFrames.load();
    // A roster change meanwhile: Bob leaves.
    peer.Send(MSG_PEER_LEFT, 9, "{\"peerId\":\"bb\",\"username\":\"Bob\"}");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.store(true);
    server.join();
    output.join();
    capture.join();
    Network_Disconnect();
    Network_SetTalkerCallback(nullptr);
}

}  // namespace
