// Mouth-to-ear latency, continuity and client CPU of a two-party voice call
// on this machine (voice server, two headless clients, two private
// PulseAudio daemons; see tests/e2e_voice/voice_call.h), on a clean link or
// through an impairing proxy between each client and the server.
//
//   voice_latency [--clicks N] [--seconds S] [--tone-seconds T]
//                 [--impair CONDITION] [--seed N] [--opus] [--transmit continuous|voice-activity]
//                 [--talk-seconds S] [--sealed]
//
// --sealed: each client seals its session with a key from a voice ticket of
// the service, as with a service that lists "voice-crypto".
//
// --opus: both clients offer Opus and the service confirms it (each talker
// forwarded, a jitter buffer per talker at the listener); otherwise PCM.
//
// CONDITION: delay (20 ms each way), jitter10, jitter30 (20 ms plus normal
// jitter of that deviation), wifi (holds of 100-300 ms every ~2 s), loss5
// (5 % random loss), burst5 (5 % loss in bursts of 4 on average), loss10jitter20.
//
// Continuity: a steady 440 Hz tone of T seconds from Alice; Bob's speaker
// is checked in 10 ms windows (broken: silent, or the waveform jumps; a
// dropout is a run of broken windows).
//
// Latency: N short bursts ("clicks") are fed to Alice's microphone; each is
// timed where Alice's client captures it (the "testmic" source) and where
// Bob's client plays it (the "speaker" sink), with the clients' own probes
// in between to split the path into capture, transport (encode, UDP, server
// mix, jitter buffer) and playout (mixing buffer and sink). Median and 95th
// percentile in milliseconds.
// CPU (clean link only): each client's user + system time over S seconds of
// silence, then S seconds of speech-like sound from Alice, in percent of one
// core, with each client thread's share and wake-ups per second; and the
// audio traffic in speech: Alice's up, Bob's down, in kbit/s with the voice
// header, and with IP and UDP headers (28 bytes a datagram) on top.
// Upstream (with --talk-seconds S): S seconds in which Alice talks 20 % of
// the time (1 s of speech-like sound every 5 s) and Bob listens; the bytes
// each client's send gate handed on per second (frame payloads; each
// datagram adds 17 bytes of header and timestamp, and 28 of UDP and IPv4),
// and each client's CPU over those seconds.
// --transmit picks the clients' transmission mode (continuous by default).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "thread_stats.h"
#include "voice_call.h"

namespace {

constexpr float kThreshold = 0.05f;
constexpr int kReadFrames = 480;  // the recorders read 10 ms at a time

// Time at which a frame was at the device: the arrival of its 10 ms read,
// less the frames that followed it in that read.
double FrameMomentMs(const SpeakerRecorder& recorder, long frame) {
    long readEnd = (frame / kReadFrames + 1) * kReadFrames;
    return static_cast<double>(recorder.FrameTimeMs(static_cast<size_t>(frame))) - (readEnd - frame) / 48.0;
}

// The time printed on the first "<tag> T" line from line index `from` on.
std::optional<double> ProbeTime(VoiceClientProcess& client, const std::string& tag, size_t from, int timeoutMs) {
    std::string line;
    auto matches = [&](const std::string& text) { return text.rfind(tag + " ", 0) == 0; };
    if (!client.WaitForLine(matches, timeoutMs, from, &line)) return std::nullopt;
    return std::stod(line.substr(tag.size() + 1));
}

struct Summary {
    double median = 0, p95 = 0;
    size_t count = 0;
};

Summary Summarise(std::vector<double> values) {
    Summary summary;
    summary.count = values.size();
    if (values.empty()) return summary;
    std::sort(values.begin(), values.end());
    summary.median = values[values.size() / 2];
    summary.p95 = values[std::min(values.size() - 1, static_cast<size_t>(std::ceil(values.size() * 0.95)) - 1)];
    return summary;
}

void Print(const char* what, const Summary& summary) {
    printf("  %-34s median %6.1f ms   p95 %6.1f ms   (n=%zu)\n", what, summary.median, summary.p95, summary.count);
}

// Speech-like test signal: a 180 Hz voice with harmonics, syllables at 4 Hz.
std::vector<float> SpeechLike(int seconds) {
    std::vector<float> samples(static_cast<size_t>(seconds) * 48000 * 2);
    for (size_t frame = 0; frame < samples.size() / 2; ++frame) {
        double t = frame / 48000.0;
        double voice = std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 360 * t) + 0.25 * std::sin(2 * M_PI * 720 * t);
        double syllable = std::max(0.0, std::sin(2 * M_PI * 4 * t));
        samples[2 * frame] = samples[2 * frame + 1] = static_cast<float>(0.2 * voice * syllable);
    }
    return samples;
}

// The buffer and sink latency PulseAudio reports for Bob's playback stream
// ("Velto Voice Chat"), in ms; the rest of the playout stage is the time the
// sound waits in the client's mixing buffer for the render position.
bool PlaybackStreamLatency(VoiceCall& call, double* bufferMs, double* sinkMs) {
    std::string listing;
    if (!call.BobPulse().Pactl({"list", "sink-inputs"}, &listing)) return false;
    size_t stream = listing.find("\"Velto Voice Chat\"");
    if (stream == std::string::npos) return false;
    size_t start = listing.rfind("Sink Input #", stream);
    auto field = [&](const char* name, double* ms) {
        size_t at = listing.find(name, start);
        if (at == std::string::npos) return false;
        *ms = std::stod(listing.substr(at + strlen(name))) / 1000.0;
        return true;
    };
    return start != std::string::npos && field("Buffer Latency: ", bufferMs) && field("Sink Latency: ", sinkMs);
}

double CpuPercent(VoiceClientProcess& client, double cpuBefore, double wallSeconds) {
    return (client.CpuSeconds() - cpuBefore) / wallSeconds * 100.0;
}

// The client's last "traffic" line: its time, then packets and bytes sent and received.
struct Traffic {
    double ms = 0;
    unsigned long long sentPackets = 0, sentBytes = 0, receivedPackets = 0, receivedBytes = 0;
};

Traffic LastTraffic(VoiceClientProcess& client) {
    Traffic traffic;
    for (const std::string& line : client.Lines()) {
        if (line.rfind("traffic ", 0) != 0) continue;
        long long ms = 0;
        sscanf(line.c_str(), "traffic %lld sent %llu %llu received %llu %llu", &ms, &traffic.sentPackets,
               &traffic.sentBytes, &traffic.receivedPackets, &traffic.receivedBytes);
        traffic.ms = static_cast<double>(ms);
    }
    return traffic;
}

void PrintRate(const char* what, unsigned long long packets, unsigned long long bytes, double ms) {
    if (ms <= 0) return;
    double kbps = bytes * 8.0 / ms, withIp = (bytes + 28.0 * packets) * 8.0 / ms;
    printf("  %-28s %7.1f kbit/s (voice header included), %7.1f kbit/s with IP and UDP, %5.1f packets/s\n", what, kbps,
           withIp, packets * 1000.0 / ms);
}

void MeasureCpu(VoiceCall& call, const char* phase, int seconds, const std::vector<float>* sound) {
    double aliceBefore = call.Alice().CpuSeconds(), bobBefore = call.Bob().CpuSeconds();
    Traffic aliceFrom = LastTraffic(call.Alice()), bobFrom = LastTraffic(call.Bob());
    auto aliceThreads = ThreadStats_Sample(call.Alice().Pid()), bobThreads = ThreadStats_Sample(call.Bob().Pid());
    auto start = std::chrono::steady_clock::now();
    if (sound) call.AliceMic().QueueSamples(*sound);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto aliceAfter = ThreadStats_Sample(call.Alice().Pid()), bobAfter = ThreadStats_Sample(call.Bob().Pid());
    printf("  %-8s alice (talking side) %5.2f %%   bob (listening side) %5.2f %%   over %.1f s\n", phase,
           CpuPercent(call.Alice(), aliceBefore, wall), CpuPercent(call.Bob(), bobBefore, wall), wall);
    ThreadStats_Print(stdout, "alice", aliceThreads, aliceAfter, wall);
    ThreadStats_Print(stdout, "bob  ", bobThreads, bobAfter, wall);
    Traffic aliceTo = LastTraffic(call.Alice()), bobTo = LastTraffic(call.Bob());
    PrintRate("alice up (talking)", aliceTo.sentPackets - aliceFrom.sentPackets, aliceTo.sentBytes - aliceFrom.sentBytes,
              aliceTo.ms - aliceFrom.ms);
    PrintRate("bob down (one talker)", bobTo.receivedPackets - bobFrom.receivedPackets,
              bobTo.receivedBytes - bobFrom.receivedBytes, bobTo.ms - bobFrom.ms);
}

const char* TextArgument(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return fallback;
}

int IntArgument(int argc, char** argv, const char* name, int fallback) {
    const char* text = TextArgument(argc, argv, name, nullptr);
    return text ? atoi(text) : fallback;
}

// The link of each condition, the same both ways; false for an unknown name.
bool ConditionLink(const std::string& name, LinkImpairment* link) {
    *link = LinkImpairment{};
    link->baseDelayMs = 20;
    if (name == "delay") return true;
    if (name == "jitter10" || name == "jitter30") {
        link->jitterSdMs = name == "jitter10" ? 10 : 30;
    } else if (name == "wifi") {
        link->holdEveryMs = 2000;
        link->holdMinMs = 100;
        link->holdMaxMs = 300;
    } else if (name == "loss5") {
        link->lossRate = 0.05;
    } else if (name == "burst5") {
        link->burstLossRate = 0.05;
        link->burstMeanLength = 4;
    } else if (name == "loss10jitter20") {
        link->lossRate = 0.10;
        link->jitterSdMs = 20;
    } else {
        return false;
    }
    return true;
}

// A steady tone from Alice, analysed at Bob's speaker from half a second in
// (the processing chain settles) to half a second before its end.
void MeasureContinuity(VoiceCall& call, int seconds) {
    constexpr double kTone = 440.0;
    size_t from = call.BobEars().FrameCount();
    call.AliceMic().QueueTone(static_cast<float>(kTone), 0.3f, seconds * 1000);
    long onset = call.BobEars().WaitForSoundAbove(0.05f, 5000, from);
    if (onset < 0) {
        printf("Continuity: the tone was not heard\n");
        return;
    }
    size_t first = static_cast<size_t>(onset) + 24000;
    size_t frames = static_cast<size_t>(seconds - 1) * 48000;
    call.BobEars().WaitForFrames(first + frames, (seconds + 5) * 1000);
    ContinuityAnalysis heard = AnalyseContinuity(call.BobEars().Samples(), first, frames, kTone);
    double minutes = static_cast<double>(heard.windows) / 100.0 / 60.0;
    printf("Continuity, %.1f s of a 440 Hz tone: broken windows %.2f %% (%zu of %zu), dropouts %zu (%.1f per minute)\n",
           heard.windows / 100.0, 100.0 * heard.BrokenShare(), heard.broken, heard.windows, heard.dropouts,
           minutes > 0 ? heard.dropouts / minutes : 0.0);
}

// The last "sent FRAMES BYTES" line of a client; the client prints one a second.
bool SentCounters(VoiceClientProcess& client, uint64_t* frames, uint64_t* bytes) {
    std::vector<std::string> lines = client.Lines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        unsigned long long f = 0, b = 0;
        if (sscanf(line->c_str(), "sent %llu %llu", &f, &b) == 2) {
            *frames = f;
            *bytes = b;
            return true;
        }
    }
    return false;
}

void MeasureUpstream(VoiceCall& call, int seconds) {
    constexpr int kPeriodSeconds = 5;  // 1 s of talk in each: 20 %
    const std::vector<float> talk = SpeechLike(1);
    uint64_t aliceFrames0 = 0, aliceBytes0 = 0, bobFrames0 = 0, bobBytes0 = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a fresh counter line
    SentCounters(call.Alice(), &aliceFrames0, &aliceBytes0);
    SentCounters(call.Bob(), &bobFrames0, &bobBytes0);
    const double aliceCpu0 = call.Alice().CpuSeconds(), bobCpu0 = call.Bob().CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < seconds; s += kPeriodSeconds) {
        call.AliceMic().QueueSamples(talk);
        std::this_thread::sleep_for(std::chrono::seconds(kPeriodSeconds));
    }
    uint64_t aliceFrames = 0, aliceBytes = 0, bobFrames = 0, bobBytes = 0;
    SentCounters(call.Alice(), &aliceFrames, &aliceBytes);
    SentCounters(call.Bob(), &bobFrames, &bobBytes);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto perSecond = [&](uint64_t value) { return static_cast<double>(value) / wall; };
    const double aliceRate = perSecond(aliceBytes - aliceBytes0), bobRate = perSecond(bobBytes - bobBytes0);
    const double aliceDatagrams = perSecond(aliceFrames - aliceFrames0), bobDatagrams = perSecond(bobFrames - bobFrames0);
    const double perPerson = (aliceRate + bobRate + 45.0 * (aliceDatagrams + bobDatagrams)) / 2.0;
    printf("Upstream over %.1f s, Alice talking 20 %% of it, Bob listening:\n", wall);
    printf("  alice %7.0f B/s in %5.1f frames/s   bob %7.0f B/s in %5.1f frames/s\n", aliceRate, aliceDatagrams, bobRate,
           bobDatagrams);
    printf("  per person, with headers and UDP/IPv4: %.0f B/s = %.1f kbit/s\n", perPerson, perPerson * 8 / 1000);
    printf("  CPU: alice %.2f %%   bob %.2f %% of a core\n", CpuPercent(call.Alice(), aliceCpu0, wall),
           CpuPercent(call.Bob(), bobCpu0, wall));
}

void PrintClientStats(VoiceClientProcess& client, const char* who) {
    for (const std::string& line : client.Lines()) {
        if (line.rfind("stats ", 0) == 0) printf("  %-5s playout %s\n", who, line.c_str() + 6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int clicks = std::max(1, IntArgument(argc, argv, "--clicks", 60));
    int seconds = std::max(1, IntArgument(argc, argv, "--seconds", 10));
    int toneSeconds = std::max(2, IntArgument(argc, argv, "--tone-seconds", 10));
    std::string condition = TextArgument(argc, argv, "--impair", "");
    const std::string transmit = TextArgument(argc, argv, "--transmit", "continuous");
    const int talkSeconds = IntArgument(argc, argv, "--talk-seconds", 0);

    VoiceCall call;
    const bool sealed = std::any_of(argv + 1, argv + argc, [](const char* arg) { return strcmp(arg, "--sealed") == 0; });
    call.SetSealed(sealed);
    if (sealed) printf("Voice sealed with the tickets' keys\n");
    bool opus = false;
    for (int i = 1; i < argc; ++i) opus = opus || strcmp(argv[i], "--opus") == 0;
    if (opus) {
        CallCodecs codecs;
        codecs.aliceOpus = codecs.bobOpus = true;
        call.SetCodecs(codecs);
    }
    printf("Codec: %s\n", opus ? "Opus, forwarded per talker" : "PCM, mixed by the server");
    call.Alice().SetExtraArguments({"--transmit", transmit});
    call.Bob().SetExtraArguments({"--transmit", transmit});
    printf("Transmission: %s\n", transmit.c_str());
    if (!condition.empty()) {
        CallImpairment impairment;
        if (!ConditionLink(condition, &impairment.toServer)) {
            fprintf(stderr, "voice_latency: unknown condition %s\n", condition.c_str());
            return 2;
        }
        impairment.toClient = impairment.toServer;
        impairment.seed = static_cast<uint32_t>(IntArgument(argc, argv, "--seed", 1));
        call.SetImpairment(impairment);
        printf("Link: %s each way between each client and the server, seed %u\n", condition.c_str(), impairment.seed);
    }
    std::string error;
    if (!call.Start(true, &error)) {
        fprintf(stderr, "voice_latency: %s\n", error.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    MeasureContinuity(call, toneSeconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<double> total, capture, transport, playout;
    int lost = 0;
    for (int i = 0; i < clicks; ++i) {
        size_t micFrom = call.AliceMicMonitor().FrameCount();
        size_t earsFrom = call.BobEars().FrameCount();
        size_t aliceFrom = call.Alice().Lines().size();
        size_t bobFrom = call.Bob().Lines().size();
        call.AliceMic().QueueTone(1000.0f, 0.5f, 20);

        long atMic = call.AliceMicMonitor().WaitForSoundAbove(kThreshold, 2000, micFrom);
        long atEars = call.BobEars().WaitForSoundAbove(kThreshold, 2000, earsFrom);
        if (atMic < 0 || atEars < 0) {
            ++lost;
        } else {
            double source = FrameMomentMs(call.AliceMicMonitor(), atMic);
            double sink = FrameMomentMs(call.BobEars(), atEars);
            total.push_back(sink - source);
            std::optional<double> captured = ProbeTime(call.Alice(), "mic-sound", aliceFrom, 500);
            std::optional<double> received = ProbeTime(call.Bob(), "net-sound", bobFrom, 500);
            if (captured && received) {
                capture.push_back(*captured - source);
                transport.push_back(*received - *captured);
                playout.push_back(sink - *received);
            }
        }
        // Quiet gap so the next burst is a fresh onset everywhere.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    printf("Mouth-to-ear latency, %d clicks (%d not heard):\n", clicks, lost);
    Print("Alice's source -> Bob's sink", Summarise(total));
    Print("  source -> Alice's capture block", Summarise(capture));
    Print("  capture -> Bob's jitter release", Summarise(transport));
    Print("  release -> Bob's sink (mix buf)", Summarise(playout));

    double bufferMs = 0, sinkMs = 0;
    if (PlaybackStreamLatency(call, &bufferMs, &sinkMs)) {
        printf("  Bob's playback stream (PulseAudio): buffer %.1f ms + sink %.1f ms; the rest of the\n"
               "  release -> sink stage is the wait in the mixing buffer for the render position\n",
               bufferMs, sinkMs);
    }

    if (talkSeconds > 0) MeasureUpstream(call, talkSeconds);
    if (condition.empty()) {
        printf("Client CPU (one core = 100 %%):\n");
        MeasureCpu(call, "silence", seconds, nullptr);
        std::vector<float> speech = SpeechLike(seconds);
        MeasureCpu(call, "speech", seconds, &speech);
    }
    call.Stop();
    printf("Playout counters (filled turns, late and stale frames, mixing-buffer dropouts and overruns):\n");
    PrintClientStats(call.Alice(), "alice");
    PrintClientStats(call.Bob(), "bob");
    return lost == clicks ? 1 : 0;
}
