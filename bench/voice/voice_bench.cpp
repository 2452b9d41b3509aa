// Per-packet and per-frame costs of the voice path. Each must stay far below
// 1 us per packet or sample frame: the capture and network threads do this
// work 100 times a second per stream and must never fall behind. Sealing and
// opening a datagram (a sealed session) may cost more, within 5 us each: 100
// of each a second is then at most 0.1 % of a core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "audio/opus_codec.h"
#include "voice/network.h"
#include "voice/network_internal.h"
#include "voice/packet.h"
#include "voice/voice_seal.h"

namespace {

constexpr int kBlockFrames = 480;  // 10 ms at 48 kHz
constexpr int kBlockBytes = kBlockFrames * 2 * 2;

void BM_PacketBuildAndParse(benchmark::State& state) {
    std::vector<uint8_t> payload(4 + kBlockBytes, 0x5A);
    std::vector<uint8_t> packet(kUdpBufferSize);
    uint8_t type = 0;
    uint64_t session = 0;
    uint32_t sequence = 0;
    for (auto _ : state) {
        int length = CreateUdpPacket(packet.data(), kUdpBufferSize, MSG_AUDIO, payload.data(),
                                     static_cast<int>(payload.size()));
        bool parsed = ParseUdpHeader(packet.data(), length, &type, &session, &sequence);
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(sequence);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketBuildAndParse);

// A sealed session's cost per audio datagram (1937 bytes, 1953 sealed):
// the sender seals each one, the receiver opens each one.
void BM_SealAudioDatagram(benchmark::State& state) {
    VoiceKey key;
    VoiceSeal_NewKey(&key);
    VoiceSessionSeal seal(key, VoiceDirection::ToServer);
    std::vector<uint8_t> plain(kUdpHeaderSize + 4 + kBlockBytes, 0x5A);
    std::vector<uint8_t> sealed(plain.size() + kVoiceSealTagBytes);
    uint32_t sequence = 0;
    for (auto _ : state) {
        WriteUdpHeader(plain.data(), MSG_AUDIO, 7, sequence++);
        int length = seal.Seal(plain.data(), static_cast<int>(plain.size()), sealed.data(),
                               static_cast<int>(sealed.size()));
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SealAudioDatagram);

void BM_OpenAudioDatagram(benchmark::State& state) {
    VoiceKey key;
    VoiceSeal_NewKey(&key);
    VoiceSessionSeal sender(key, VoiceDirection::ToClient);
    VoiceSessionSeal receiver(key, VoiceDirection::ToServer);
    std::vector<uint8_t> plain(kUdpHeaderSize + 4 + kBlockBytes, 0x5A);
    // A ring of sealed datagrams with rising numbers, so the window takes each one.
    constexpr int kRing = 1024;
    std::vector<std::vector<uint8_t>> ring(kRing, std::vector<uint8_t>(plain.size() + kVoiceSealTagBytes));
    std::vector<uint8_t> work(plain.size() + kVoiceSealTagBytes);
    uint32_t sequence = 0;
    int opened = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t>& next = ring[sequence % kRing];
        WriteUdpHeader(plain.data(), MSG_AUDIO, 7, sequence++);
        sender.Seal(plain.data(), static_cast<int>(plain.size()), next.data(), static_cast<int>(next.size()));
        work = next;
        state.ResumeTiming();
        opened += receiver.Open(work.data(), static_cast<int>(work.size())) > 0;
    }
    state.SetItemsProcessed(state.iterations());
    if (opened != static_cast<int>(state.iterations())) state.SkipWithError("datagrams not opened");
}
BENCHMARK(BM_OpenAudioDatagram);

uint32_t g_benchTick = 1000;
uint32_t BenchTick() { return g_benchTick; }
int g_played = 0;
void CountFrame(const uint8_t*, int length) { g_played += length > 0; }

void BM_JitterQueueAndDispatchOneFrame(benchmark::State& state) {
    Network_SetTickSourceForTest(BenchTick);
    Network_SetAudioCallback(CountFrame);
    Network_ResetAdaptiveJitterState();
    std::vector<uint8_t> frame(kBlockBytes, 0x33);
    uint32_t timestamp = 5000;
    uint32_t arrival = 1000;
    uint32_t sequence = 0;
    for (auto _ : state) {
        // One frame every 10 ms, released by a dispatch at its due time.
        Network_QueueAudioPacket(frame.data(), kBlockBytes, timestamp, sequence++, arrival);
        g_benchTick = arrival + g_targetJitterDelayMs.load(std::memory_order_relaxed);
        Network_DispatchBufferedAudio();
        arrival += 10;
        timestamp += 10;
    }
    state.SetItemsProcessed(state.iterations());
    if (g_played != static_cast<int>(state.iterations())) state.SkipWithError("frames not released");
    g_played = 0;
    Network_SetAudioCallback(nullptr);
    Network_SetTickSourceForTest(nullptr);
    Network_ResetAdaptiveJitterState();
}
BENCHMARK(BM_JitterQueueAndDispatchOneFrame);

// The codec logs its start-up line; keep it out of the working directory.
struct CodecScope {
    CodecScope() {
        if (chdir("/tmp") != 0) perror("chdir");
        OpusCodec_Init(48000, 2, 128000);
    }
    ~CodecScope() { OpusCodec_Cleanup(); }
};

void BM_EncodeBlock(benchmark::State& state) {
    CodecScope codec;
    std::vector<float> block(kBlockFrames * 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = std::sin(static_cast<float>(i) * 0.01f) * 1.2f;
    std::vector<uint8_t> out(65536);
    for (auto _ : state) {
        int bytes = OpusCodec_Encode(block.data(), kBlockFrames, out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);  // per sample frame
}
BENCHMARK(BM_EncodeBlock);

void BM_DecodeBlock(benchmark::State& state) {
    CodecScope codec;
    std::vector<uint8_t> data(kBlockBytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    std::vector<float> out(960 * 2);
    for (auto _ : state) {
        int frames = OpusCodec_Decode(data.data(), kBlockBytes, out.data(), 960);
        benchmark::DoNotOptimize(frames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);  // per sample frame
}
BENCHMARK(BM_DecodeBlock);

}  // namespace
