// A two-party voice call on this machine, for the end-to-end test and the
// latency bench: the local service's voice server, two headless clients
// ("alice" and "bob") in their own processes, each with its own private
// PulseAudio daemon. Alice's microphone is fed and monitored, Bob's speaker
// is recorded.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mic_feeder.h"
#include "pulse_daemon.h"
#include "speaker_recorder.h"
#include "udp_impairment_proxy.h"

// One headless client process; its standard output is collected line by line.
class VoiceClientProcess {
public:
    ~VoiceClientProcess();
    // Before Start: more arguments for the client (say "--transmit voice-activity").
    void SetExtraArguments(std::vector<std::string> arguments) { m_extraArguments = std::move(arguments); }
    bool Start(const std::string& pulseServer, const std::string& voiceUrl, const std::string& name,
               const std::string& room, bool probe, const std::string& workDir, std::string* error,
               const std::vector<std::string>& extraArgs = {});
    // SIGTERM, then SIGKILL after 5 s. Returns the exit status (-1 when killed or not started).
    int Stop();
    pid_t Pid() const { return m_pid; }

    // Waits until some printed line (earlier ones included, from line index
    // `from` on) satisfies match; stores it in *line. False on time-out.
    bool WaitForLine(const std::function<bool(const std::string&)>& match, int timeoutMs, size_t from = 0,
                     std::string* line = nullptr) const;
    std::vector<std::string> Lines() const;
    // CPU time (user + system) the process has used so far, in seconds.
    double CpuSeconds() const;

private:
    void ReadOutput(int fd);

    pid_t m_pid = -1;
    std::vector<std::string> m_extraArguments;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_newLine;
    std::vector<std::string> m_lines;
};

// Each client reaches the voice server through its own impairing proxy.
struct CallImpairment {
    LinkImpairment toServer, toClient;
    uint32_t seed = 1;
    int maxSeconds = 600;
};

// Who speaks which codec, and whether a third party (Carol, with a
// microphone and a speaker of her own) takes part.
struct CallCodecs {
    bool aliceOpus = false;
    bool bobOpus = false;
    bool withCarol = false;
    bool carolOpus = false;
    // More arguments for Bob's and Carol's clients (say, --volume alice=50).
    std::vector<std::string> bobArgs, carolArgs;
};

class VoiceCall {
public:
    VoiceCall();
    ~VoiceCall();
    // Before Start: put an impairing proxy between each client and the server.
    void SetImpairment(const CallImpairment& impairment) { m_impairment = impairment; }
    // Before Start: each client seals its session with a key the voice
    // server issued (through a voice ticket of the service's REST API).
    void SetSealed(bool sealed) { m_sealed = sealed; }
    // Before Start: the clients that offer Opus (the service confirms it), and Carol.
    void SetCodecs(const CallCodecs& codecs) { m_codecs = codecs; }
    // Starts everything and waits until each client's roster shows the other.
    bool Start(bool probe, std::string* error);
    void Stop();

    MicFeeder& AliceMic() { return *m_aliceMic; }
    SpeakerRecorder& AliceMicMonitor() { return *m_aliceMicMonitor; }  // what Alice's client captures
    SpeakerRecorder& BobEars() { return *m_bobEars; }                   // what Bob's client plays
    PulseDaemon& BobPulse() { return m_bobPulse; }
    VoiceClientProcess& Alice() { return m_alice; }
    VoiceClientProcess& Bob() { return m_bob; }
    // Everyone's microphone and speaker, for a call where everyone talks.
    MicFeeder& BobMic() { return *m_bobMic; }
    SpeakerRecorder& AliceEars() { return *m_aliceEars; }
    MicFeeder& CarolMic() { return *m_carolMic; }
    SpeakerRecorder& CarolEars() { return *m_carolEars; }
    VoiceClientProcess& Carol() { return m_carol; }
    const std::string& VoiceUrl() const { return m_voiceUrl; }

private:
    bool StartVoiceServer(std::string* error);
    // A key the voice server knows, as 64 hex digits; empty on failure.
    std::string IssueVoiceKey(const std::string& who);
    void StopVoiceServer();

    std::string m_voiceUrl;
    bool m_serverStarted = false;
    bool m_sealed = false;
    std::optional<CallImpairment> m_impairment;
    CallCodecs m_codecs;
    std::unique_ptr<UdpImpairmentProxy> m_aliceProxy;
    std::unique_ptr<UdpImpairmentProxy> m_bobProxy;
    struct ServiceHost;
    std::unique_ptr<ServiceHost> m_service;
    PulseDaemon m_alicePulse;
    PulseDaemon m_bobPulse;
    std::unique_ptr<MicFeeder> m_aliceMic;
    std::unique_ptr<SpeakerRecorder> m_aliceMicMonitor;
    std::unique_ptr<SpeakerRecorder> m_bobEars;
    std::unique_ptr<SpeakerRecorder> m_aliceEars;
    std::unique_ptr<MicFeeder> m_bobMic;
    PulseDaemon m_carolPulse;
    std::unique_ptr<MicFeeder> m_carolMic;
    std::unique_ptr<SpeakerRecorder> m_carolEars;
    VoiceClientProcess m_alice;
    VoiceClientProcess m_bob;
    VoiceClientProcess m_carol;
};

// A stretch of received tone, cut into 10 ms windows: the share of windows
// that carry sound (the rest are dropouts), and the tone's frequency from the
// median spacing of the left channel's rising zero crossings (0 when none).
struct ToneAnalysis {
    double soundingShare = 0;
    double frequencyHz = 0;
};
ToneAnalysis AnalyseTone(const std::vector<float>& stereo, size_t firstFrame, size_t frameCount, float threshold);

// Continuity of a received steady tone of known frequency, in 10 ms windows
// of the left channel. A window is broken when it is silent (its peak under
// half the tone's usual peak) or the waveform jumps: a sine obeys
// x[n+1] = 2 cos(w) x[n] - x[n-1], and a sample off that by more than a
// tenth of the usual peak is a break (a gap, a click, a phase jump). A
// dropout is a run of broken windows.
struct ContinuityAnalysis {
    size_t windows = 0;
    size_t broken = 0;
    size_t dropouts = 0;
    double BrokenShare() const { return windows ? static_cast<double>(broken) / static_cast<double>(windows) : 0; }
};
ContinuityAnalysis AnalyseContinuity(const std::vector<float>& stereo, size_t firstFrame, size_t frameCount,
                                     double frequencyHz);
