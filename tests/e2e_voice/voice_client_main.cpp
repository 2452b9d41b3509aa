// Headless voice client for the end-to-end test and the latency bench: the
// real core, voice session, processing chain, codec and audio engine behind
// a facade that prints to standard output instead of drawing. It connects,
// joins one room, and sends its speaking state when the input level crosses
// the threshold, as the settings tab's meter timer does.
//
//   velto_voice_client --url udp://HOST:PORT --room ID --name NAME [--probe] [--noise-reduction] [--opus]
//                      [--transmit continuous|voice-activity] [--volume NAME=PERCENT]
//
// --opus offers the Opus codec in the join, as the app does with a service
// that lists it. --volume NAME=PERCENT sets this listener's volume for that
// participant, as the person's menu does, once SIGUSR1 comes (before it: 100 %).
// The noise suppressor (on in the app) starts switched off here unless
// --noise-reduction is given: the callers measure steady tones and clicks,
// which a suppressor rightly takes for noise.
//
// Output, one line each, flushed: "state N", "peers name:0,other:1",
// "voice-codec opus" once the service confirmed Opus, every second "traffic
// MS sent PACKETS BYTES received PACKETS BYTES" (audio datagrams, header included),
// "message TITLE | DETAIL", "speaking 0|1", and with --probe the monotonic
// millisecond times at which sound starts in the microphone blocks
// ("mic-sound T") and in the received frames ("net-sound T"). On leaving it
// prints the playout counters: "stats filled N late N stale N dropouts N
// overruns N jitter MS target MS". Once a second it prints what the send gate
// handed on so far: "sent FRAMES BYTES" (frame payloads, without headers).
// With --transmit voice-activity it sends as the app does in that mode, and
// its speaking notices follow the gate.
// SIGTERM or SIGINT leaves the room and exits with status 0.
#include <glib-unix.h>
#include <glib.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/audio.h"
#include "audio/audio_processing.h"
#include "audio/opus_codec.h"
#include "core/app_state.h"
#include "core/call_gates.h"
#include "core/event_glue.h"
#include "core/peer_roster.h"
#include "core/talker_playback.h"
#include "ui/shell/gui_gtk.h"
#include "voice/network.h"
#include "voice/jitter_buffer.h"
#include "voice/network_internal.h"
#include "voice/voice_seal.h"
#include "voice/talkers.h"

namespace {

constexpr float kSpeakingThreshold = 0.05f;  // the settings tab's default
constexpr float kProbeThreshold = 0.05f;     // sample magnitude that counts as sound
constexpr int64_t kProbeQuietMs = 100;       // silence needed before the next onset

std::atomic<float> g_level{0.0f};
bool g_isSpeaking = false;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Prints "<tag> <time>" when sound starts after a quiet spell.
struct OnsetProbe {
    const char* tag;
    int64_t lastSoundMs = -1000000;

    void See(float peak) {
        if (peak <= kProbeThreshold) return;
        int64_t now = NowMs();
        if (now - lastSoundMs > kProbeQuietMs) printf("%s %lld\n", tag, static_cast<long long>(now));
        lastSoundMs = now;
    }
};

OnsetProbe g_micProbe{"mic-sound"};
OnsetProbe g_netProbe{"net-sound"};

void ProbedAudioInput(float* samples, int frameCount) {
    float peak = 0.0f;
    for (int i = 0; i < frameCount * 2; ++i) peak = std::max(peak, std::abs(samples[i]));
    g_micProbe.See(peak);
    OnAudioInput(samples, frameCount);
}

void ProbedTalkerPeak(float peak) { g_netProbe.See(peak); }

void ProbedNetworkAudio(const uint8_t* data, int length) {
    int peak = 0;
    for (int i = 0; i + 1 < length; i += 2) {
        int sample = static_cast<int16_t>(data[i] | (data[i + 1] << 8));
        peak = std::max(peak, std::abs(sample));
    }
    g_netProbe.See(peak / 32767.0f);
    OnNetworkAudio(data, length);
}

// The settings tab's rule: speaking while the level is above the threshold,
// and every change is sent while in a room.
gboolean UpdateSpeaking(gpointer) {
    static int ticks = 0;
    if (++ticks % 20 == 0) {
        NetworkAudioTraffic traffic = Network_GetAudioTraffic();
        printf("traffic %lld sent %llu %llu received %llu %llu\n", static_cast<long long>(NowMs()),
               static_cast<unsigned long long>(traffic.packetsSent), static_cast<unsigned long long>(traffic.bytesSent),
               static_cast<unsigned long long>(traffic.packetsReceived),
               static_cast<unsigned long long>(traffic.bytesReceived));
        uint64_t frames = 0, bytes = 0;
        CallGates_GetSentCounters(&frames, &bytes);
        printf("sent %llu %llu\n", static_cast<unsigned long long>(frames), static_cast<unsigned long long>(bytes));
    }
    static bool saidOpus = false;
    if (!saidOpus && Network_VoiceCodecIsOpus()) {
        saidOpus = true;
        printf("voice-codec opus\n");
    }
    const bool gated = CallGates_GetMode() == TRANSMIT_VOICE_ACTIVITY;
    bool speaking = gated ? CallGates_IsSending() : g_level.load() > kSpeakingThreshold;
    if (speaking != g_isSpeaking) {
        g_isSpeaking = speaking;
        if (g_appState.state.load() == STATE_IN_ROOM) Network_SendSpeakingState(speaking);
        printf("speaking %d\n", speaking ? 1 : 0);
    }
    return G_SOURCE_CONTINUE;
}

gboolean Quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

const char* Argument(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return nullptr;
}

bool HasFlag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

bool OfferOpus() { return true; }

// --volume NAME=PERCENT, applied on SIGUSR1.
std::string g_volumeName;
float g_volumeGain = 1.0f;

gboolean ApplyVolume(gpointer) {
    if (const Peer* peer = FindPeerByUsername(g_volumeName.c_str())) {
        TalkerPlayback_SetPeerGain(peer->id, g_volumeGain);
        printf("volume %s %.2f\n", g_volumeName.c_str(), g_volumeGain);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

/* --- Facade: print instead of draw (the controls half is the headless one) --- */

void GUI_UpdateConnectionState(int state) { printf("state %d\n", state); }
void GUI_UpdateAudioLevel(float level) { g_level.store(level); }

void GUI_UpdatePeerList(const Peer* peers, int count) {
    std::string line = "peers ";
    for (int i = 0; i < count; ++i) {
        if (i) line += ",";
        line += std::string(peers[i].username) + ":" + (peers[i].speaking ? "1" : "0");
    }
    printf("%s\n", line.c_str());
}

void GUI_ShowMessage(const char* title, const char* detail, int) {
    printf("message %s | %s\n", title ? title : "", detail ? detail : "");
}

int main(int argc, char** argv) {
    const char* url = Argument(argc, argv, "--url");
    const char* room = Argument(argc, argv, "--room");
    const char* name = Argument(argc, argv, "--name");
    if (!url || !room || !name) {
        fprintf(stderr,
                "usage: %s --url udp://HOST:PORT --room ID --name NAME [--probe] [--noise-reduction] "
                "[--voice-key HEX]\n",
                argv[0]);
        return 2;
    }
    bool probe = HasFlag(argc, argv, "--probe");
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test that started us
    setvbuf(stdout, nullptr, _IOLBF, 0);

    AppState_Initialize();
    if (!Network_Init() || !Audio_Init() || !AudioProcessing_Init(48000, 2) || !OpusCodec_Init(48000, 2, 128000)) {
        fprintf(stderr, "a module failed to start\n");
        return 1;
    }
    AudioProcessing_SetNoiseReduction(HasFlag(argc, argv, "--noise-reduction"));
    const char* transmit = Argument(argc, argv, "--transmit");
    CallGates_SetThreshold(kSpeakingThreshold);
    CallGates_SetMode(transmit && strcmp(transmit, "voice-activity") == 0 ? TRANSMIT_VOICE_ACTIVITY : TRANSMIT_CONTINUOUS);
    Audio_SetInputCallback(probe ? ProbedAudioInput : OnAudioInput);
    Audio_SetLevelCallback(OnAudioLevel);
    Audio_SetRenderCallback(OnAudioRender);
    EventGlue_RegisterNetworkCallbacks();
    Network_SetAudioCallback(probe ? ProbedNetworkAudio : OnNetworkAudio);
    if (HasFlag(argc, argv, "--opus")) EventGlue_SetOpusOffer(OfferOpus);
    if (probe) TalkerPlayback_SetPeakObserver(ProbedTalkerPeak);
    if (const char* volume = Argument(argc, argv, "--volume")) {
        const char* equals = strchr(volume, '=');
        if (equals) {
            g_volumeName.assign(volume, static_cast<size_t>(equals - volume));
            g_volumeGain = static_cast<float>(atoi(equals + 1)) / 100.0f;
        }
    }

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, Quit, loop);
    g_unix_signal_add(SIGINT, Quit, loop);
    g_timeout_add(50, UpdateSpeaking, nullptr);
    if (!g_volumeName.empty()) g_unix_signal_add(SIGUSR1, ApplyVolume, nullptr);

    // A key from the service's voice ticket seals the session.
    if (const char* keyHex = Argument(argc, argv, "--voice-key")) {
        VoiceKey key;
        if (!VoiceSeal_KeyFromHex(keyHex, &key)) {
            fprintf(stderr, "--voice-key needs 64 hex digits\n");
            return 2;
        }
        VoiceSeal_OfferNextSessionKey(&key);
    }
    int status = 0;
    OnConnect(name, url);
    if (g_appState.state.load() == STATE_CONNECTED) {
        OnJoinRoom(room);
        g_main_loop_run(loop);
        uint32_t dropouts = 0, overruns = 0;
        Audio_GetMixingCounters(&dropouts, &overruns);
        // In an Opus call, the talkers' buffers summed (jitter and target: the highest).
        uint32_t filled = g_audioTurnsFilled.load(), late = g_audioFramesLate.load(), stale = g_audioFramesStale.load();
        uint32_t jitter = g_jitterEstimateMs.load(), target = g_targetJitterDelayMs.load();
        if (Network_VoiceCodecIsOpus()) {
            filled = late = stale = jitter = target = 0;
            for (int slot = 0; slot < kMaxTalkers; ++slot) {
                const JitterCounters* counters = Talkers_Counters(slot);
                if (counters->framesPlayed.load() == 0) continue;
                filled += counters->turnsFilled.load();
                late += counters->framesLate.load();
                stale += counters->framesStale.load();
                jitter = std::max(jitter, counters->jitterEstimateMs.load());
                target = std::max(target, counters->targetDelayMs.load());
            }
        }
        printf("stats filled %u late %u stale %u dropouts %u overruns %u jitter %u target %u\n", filled, late, stale,
               dropouts, overruns, jitter, target);
        NetworkSealStats seal;
        if (Network_GetSealStats(&seal)) {
            printf("sealed unopened %llu replayed %llu\n", static_cast<unsigned long long>(seal.unopened),
                   static_cast<unsigned long long>(seal.replayed));
        }
        OnLeaveRoom();
        Network_Disconnect();
    } else {
        status = 3;
    }
    g_main_loop_unref(loop);
    OpusCodec_Cleanup();
    AudioProcessing_Cleanup();
    Audio_Cleanup();
    Network_Cleanup();
    return status;
}
