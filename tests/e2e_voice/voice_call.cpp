// Two-party voice call harness: voice server, two PulseAudio daemons, two
// headless client processes.
#include "voice_call.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "stop_child.h"
#include "voice/voice_seal.h"

#if VELTO_E2E_USE_SERVICE
#include "local_service.h"
#include "service_client.h"
#else
#include "server/voice/voice_keys.h"
#include "server/voice/voice_server.h"
#endif

/* --- Client process --- */

VoiceClientProcess::~VoiceClientProcess() { Stop(); }

// Returns true once the process runs, not once it has joined a room; callers learn that through
// WaitForLine. The client gets the fixed arguments first, then extraArgs, then those of
// SetExtraArguments. A second Start needs a Stop in between, because assigning to m_reader while
// it is still joinable ends the program.
bool VoiceClientProcess::Start(const std::string& pulseServer, const std::string& voiceUrl, const std::string& name,
                               const std::string& room, bool probe, const std::string& workDir, std::string* error,
                               const std::vector<std::string>& extraArgs) {
    std::filesystem::create_directories(workDir);
    std::vector<std::string> args = {VELTO_VOICE_CLIENT_PATH, "--url", voiceUrl, "--room", room, "--name", name};
    if (probe) args.push_back("--probe");
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    args.insert(args.end(), m_extraArguments.begin(), m_extraArguments.end());
    // argv points into the strings of args, so args must not change from here until the spawn call
    // returns.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Works on a copy of the environment, so PULSE_SERVER changes for the child and stays as it
    // was in this process.
    gchar** envp = g_environ_setenv(g_get_environ(), "PULSE_SERVER", pulseServer.c_str(), TRUE);

    GPid pid = 0;
    int outFd = -1;
    GError* spawnError = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib would put a process in between, and Stop could not
    // collect the exit status. Only standard output is piped.
    bool spawned = g_spawn_async_with_pipes(workDir.c_str(), argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                            nullptr, &pid, nullptr, &outFd, nullptr, &spawnError);
    g_strfreev(envp);
    if (!spawned) {
        if (error) *error = std::string("cannot start the voice client: ") + spawnError->message;
        g_error_free(spawnError);
        return false;
    }
    m_pid = pid;
    // The thread takes over outFd and closes it. Reading starts at once, so a client that prints a
    // lot does not block on a full pipe.
    m_reader = std::thread([this, outFd] { ReadOutput(outFd); });
    return true;
}

// Runs on m_reader until end of file or a read error. A line split over two reads is put together
// in pending: after "sta" and then "te 3\npe", the line "state 3" is stored and "pe" waits for
// more. Text with no final newline is not stored.
void VoiceClientProcess::ReadOutput(int fd) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got <= 0) break;
        pending.append(chunk, static_cast<size_t>(got));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(pending.substr(0, end));
            }
            // Notified after the lock is released, so a woken WaitForLine can take the mutex
            // straight away.
            m_newLine.notify_all();
            pending.erase(0, end + 1);
        }
    }
    close(fd);
}

// The process ends first, which closes its end of the pipe and lets ReadOutput finish; joining
// before that would hang on a running client. A second call finds m_pid at -1 and returns -1. The
// collected lines stay readable afterwards.
int VoiceClientProcess::Stop() {
    if (m_pid <= 0) return -1;
    int status = 0;
    const bool ended = StopChildProcess(m_pid, 5000, &status);
    m_pid = -1;
    if (m_reader.joinable()) m_reader.join();
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines already there are tested before any waiting. match runs with m_mutex held, so it must
// not call Lines or WaitForLine on the same client. A client that exits early does not cut the
// wait short.
bool VoiceClientProcess::WaitForLine(const std::function<bool(const std::string&)>& match, int timeoutMs, size_t from,
                                     std::string* line) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Kept outside the predicate so that each wake-up goes on where the last one stopped and no
    // line is tested twice.
    size_t next = from;
    return m_newLine.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (; next < m_lines.size(); ++next) {
            if (match(m_lines[next])) {
                if (line) *line = m_lines[next];
                return true;
            }
        }
        return false;
    });
}

std::vector<std::string> VoiceClientProcess::Lines() const {
    // The caller gets a copy, since the reader thread may grow m_lines at any moment.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

double VoiceClientProcess::CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold blanks) start behind its ')'.
    size_t close = text.rfind(')');
    // Also the way out when the stat file cannot be read, as after Stop, when m_pid is -1: the
    // text is empty and the result 0.
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Skipping the ')' and the blank after it makes the first word field 3, the process state.
    // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks a second, 200 + 50
    // ticks give 2.5 s.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/* --- Voice server host --- */

#if VELTO_E2E_USE_SERVICE
struct VoiceCall::ServiceHost {
    LocalService service;
};

bool VoiceCall::StartVoiceServer(std::string* error) {
    m_service = std::make_unique<ServiceHost>();
    // The clients join without signing in, so without a voice ticket.
    LocalServiceOptions options;
    options.voiceOpen = true;
    if (!LocalService_Start(&m_service->service, options)) {
        if (error) *error = "the local service did not start";
        m_service.reset();
        return false;
    }
    m_voiceUrl = m_service->service.VoiceUrl();
    return true;
}

void VoiceCall::StopVoiceServer() {
    if (m_service) LocalService_Stop(&m_service->service);
    m_service.reset();
}

// The service's own way: a member's voice ticket for a room of their space.
std::string VoiceCall::IssueVoiceKey(const std::string& who) {
    // Signs up a fresh user, makes a space for them and asks for a ticket to the first room listed
    // there. That room is not the "e2e-room" the clients join. Start checks the length of the
    // returned key to notice a failure.
    const LocalService& service = m_service->service;
    TestUser user = SignUp(service, who + "@e2e.local");
    const std::string space = CreateSpace(service, user, who + " space");
    const std::string room = JsonAt(HttpGet(service, "/api/spaces/" + space + "/rooms", user.token).body, "0.id");
    HttpAnswer ticket = Http(service, "POST", "/api/spaces/" + space + "/rooms/" + room + "/voice-ticket",
                             "{\"sessionToken\":\"" + user.token + "\"}");
    return JsonAt(ticket.body, "voiceKey");
}
#else
// Stays empty and unused in this build, but m_service needs a complete type where VoiceCall is
// destroyed.
struct VoiceCall::ServiceHost {};

bool VoiceCall::StartVoiceServer(std::string* error) {
    // Port 0 leaves the choice of a free port to the system, so the URL can be built only after
    // the start.
    if (!VoiceServer_Start("127.0.0.1", 0)) {
        if (error) *error = "the voice server did not start";
        return false;
    }
    m_voiceUrl = "udp://127.0.0.1:" + std::to_string(VoiceServer_GetPort());
    return true;
}

void VoiceCall::StopVoiceServer() { VoiceServer_Stop(); }

// The server runs in this process, so adding the key to its list is enough. The name is ignored:
// no account is involved here.
std::string VoiceCall::IssueVoiceKey(const std::string&) {
    VoiceKey key;
    VoiceSeal_NewKey(&key);
    VoiceKeys_Add(key);
    char hex[kVoiceKeyHexChars + 1];
    VoiceSeal_KeyToHex(key, hex);
    return hex;
}
#endif

/* --- The call --- */

VoiceCall::VoiceCall() = default;
VoiceCall::~VoiceCall() { Stop(); }

static bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
}

// The first name in a roster follows a blank, later ones a comma, and the colon ends the name. In
// "peers alice:0,bob:0" both "alice" and "bob" are found, while "bo" is not.
static std::function<bool(const std::string&)> RosterShows(const std::string& name) {
    return [name](const std::string& line) {
        return line.rfind("peers ", 0) == 0 && (line.find(" " + name + ":") != std::string::npos ||
                                                 line.find("," + name + ":") != std::string::npos);
    };
}

// A false return leaves whatever was already started running; Stop or the destructor clears it up.
bool VoiceCall::Start(bool probe, std::string* error) {
    std::string why;
    if (!StartVoiceServer(error)) return false;
    m_serverStarted = true;

    // Each daemon points PULSE_SERVER at itself when it starts, so Alice's
    // feeder and monitor connect before Bob's daemon takes over.
    if (!m_alicePulse.Start(&why)) return Fail(error, "alice's PulseAudio: " + why);
    m_aliceMic = std::make_unique<MicFeeder>();
    m_aliceMicMonitor = std::make_unique<SpeakerRecorder>("testmic");
    if (!m_aliceMic->Start(&why) || !m_aliceMicMonitor->Start(&why)) return Fail(error, why);
    // In a call where everyone talks, everyone listens too.
    if (m_codecs.withCarol) {
        m_aliceEars = std::make_unique<SpeakerRecorder>();
        if (!m_aliceEars->Start(&why)) return Fail(error, why);
    }
    if (!m_bobPulse.Start(&why)) return Fail(error, "bob's PulseAudio: " + why);
    m_bobEars = std::make_unique<SpeakerRecorder>();
    if (!m_bobEars->Start(&why)) return Fail(error, why);
    if (m_codecs.withCarol) {
        // Has to connect before Carol's daemon starts and points PULSE_SERVER at itself.
        m_bobMic = std::make_unique<MicFeeder>();
        if (!m_bobMic->Start(&why)) return Fail(error, why);
        if (!m_carolPulse.Start(&why)) return Fail(error, "carol's PulseAudio: " + why);
        m_carolMic = std::make_unique<MicFeeder>();
        m_carolEars = std::make_unique<SpeakerRecorder>();
        if (!m_carolMic->Start(&why) || !m_carolEars->Start(&why)) return Fail(error, why);
    }
    // A client's arguments: the codec it offers, in a sealed call a key of a
    // voice ticket the service issued, and the test's own.
    bool keysIssued = true;
    // With Opus, sealing and {"--volume", "alice=50"}, the result is --opus --volume alice=50
    // --voice-key and the key. Each sealed call issues a new key, and one bad key leaves
    // keysIssued false for good.
    auto clientArgs = [&](const std::string& who, bool opus, std::vector<std::string> more = {}) {
        if (opus) more.insert(more.begin(), "--opus");
        if (m_sealed) {
            const std::string key = IssueVoiceKey(who);
            keysIssued = keysIssued && key.size() == static_cast<size_t>(kVoiceKeyHexChars);
            more.insert(more.end(), {"--voice-key", key});
        }
        return more;
    };

    std::string aliceUrl = m_voiceUrl, bobUrl = m_voiceUrl;
    if (m_impairment) {
        sockaddr_in server{};
        if (!ParseUdpUrl(m_voiceUrl, &server)) return Fail(error, "cannot read the voice address " + m_voiceUrl);
        const CallImpairment& impairment = *m_impairment;
        m_aliceProxy = std::make_unique<UdpImpairmentProxy>(server, impairment.toServer, impairment.toClient,
                                                            impairment.seed, impairment.maxSeconds);
        // The shifted seed gives Bob's link a sequence of its own, repeatable from run to run: the
        // default seed 1 becomes 7920.
        m_bobProxy = std::make_unique<UdpImpairmentProxy>(server, impairment.toServer, impairment.toClient,
                                                          impairment.seed + 7919, impairment.maxSeconds);
        if (!m_aliceProxy->Start(&why) || !m_bobProxy->Start(&why)) return Fail(error, why);
        aliceUrl = m_aliceProxy->Url();
        bobUrl = m_bobProxy->Url();
    }

    std::string cwd = std::filesystem::current_path().string();
    const char* room = "e2e-room";
    const std::vector<std::string> aliceArgs = clientArgs("alice", m_codecs.aliceOpus);
    const std::vector<std::string> bobArgs = clientArgs("bob", m_codecs.bobOpus, m_codecs.bobArgs);
    if (!keysIssued) return Fail(error, "the service issued no voice keys");
    // Bob is started only after Alice reports "state 3", so she is in the room when he arrives. On
    // a time-out why is empty and the message ends after "room".
    if (!m_alice.Start(m_alicePulse.ServerAddress(), aliceUrl, "alice", room, probe, cwd + "/alice", &why, aliceArgs) ||
        !m_alice.WaitForLine([](const std::string& line) { return line == "state 3"; }, 10000)) {
        return Fail(error, "alice did not join the room " + why);
    }
    if (!m_bob.Start(m_bobPulse.ServerAddress(), bobUrl, "bob", room, probe, cwd + "/bob", &why, bobArgs)) {
        return Fail(error, why);
    }
    if (!m_bob.WaitForLine(RosterShows("alice"), 10000)) return Fail(error, "bob's roster never showed alice");
    // Both rosters are awaited, as each client learns of the other on its own.
    if (!m_alice.WaitForLine(RosterShows("bob"), 10000)) return Fail(error, "alice's roster never showed bob");
    if (!m_codecs.withCarol) return true;
    // Carol reaches the server directly, also in an impaired call.
    const std::vector<std::string> carolArgs = clientArgs("carol", m_codecs.carolOpus, m_codecs.carolArgs);
    if (!keysIssued) return Fail(error, "the service issued no voice key for carol");
    if (!m_carol.Start(m_carolPulse.ServerAddress(), m_voiceUrl, "carol", room, probe, cwd + "/carol", &why,
                       carolArgs)) {
        return Fail(error, why);
    }
    if (!m_carol.WaitForLine(RosterShows("bob"), 10000)) return Fail(error, "carol's roster never showed bob");
    if (!m_alice.WaitForLine(RosterShows("carol"), 10000)) return Fail(error, "alice's roster never showed carol");
    if (!m_bob.WaitForLine(RosterShows("carol"), 10000)) return Fail(error, "bob's roster never showed carol");
    return true;
}

// Works after a partial Start and when called twice. Clients go first, while their daemons,
// proxies and server still run; each feeder and recorder goes before its daemon. Afterwards the
// accessors for microphones and ears must not be used, since their pointers are empty.
void VoiceCall::Stop() {
    m_alice.Stop();
    m_bob.Stop();
    m_carol.Stop();
    m_carolEars.reset();
    m_carolMic.reset();
    m_carolPulse.Stop();  // the last started first: each restores the PULSE_SERVER it found
    m_bobMic.reset();
    m_bobEars.reset();
    m_bobPulse.Stop();
    m_aliceEars.reset();
    m_aliceMicMonitor.reset();
    m_aliceMic.reset();
    m_alicePulse.Stop();
    m_aliceProxy.reset();
    m_bobProxy.reset();
    if (m_serverStarted) StopVoiceServer();
    m_serverStarted = false;
}

/* --- Signal analysis --- */

ToneAnalysis AnalyseTone(const std::vector<float>& stereo, size_t firstFrame, size_t frameCount, float threshold) {
    constexpr size_t kWindow = 480;
    // Samples are interleaved left and right, so two make a frame. With 48000 frames recorded,
    // firstFrame 47000 and frameCount 4800, end is 48000 and two whole windows fit; the rest is
    // left out of the share.
    size_t end = std::min(stereo.size() / 2, firstFrame + frameCount);
    size_t windows = 0, sounding = 0;
    for (size_t start = firstFrame; start + kWindow <= end; start += kWindow, ++windows) {
        float peak = 0.0f;
        for (size_t frame = start; frame < start + kWindow; ++frame) peak = std::max(peak, std::abs(stereo[2 * frame]));
        if (peak > threshold) ++sounding;
    }
    ToneAnalysis analysis;
    if (windows == 0 || sounding == 0) return analysis;
    analysis.soundingShare = static_cast<double>(sounding) / static_cast<double>(windows);
    // The period is the median distance between rising zero crossings of the
    // left channel: a dropout lengthens a few intervals (and is counted in the
    // sounding share) but does not move the median.
    std::vector<size_t> periods;
    size_t lastRise = 0;
    for (size_t frame = firstFrame + 1; frame < end; ++frame) {
        if (!(stereo[2 * (frame - 1)] < 0.0f && stereo[2 * frame] >= 0.0f)) continue;
        // 0 means no crossing seen yet; it cannot be a real one, because the loop starts at frame
        // 1 or later.
        if (lastRise != 0) periods.push_back(frame - lastRise);
        lastRise = frame;
    }
    if (periods.empty()) return analysis;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    // Periods are whole frames, so the result is slightly coarse: a 440 Hz tone has a median of
    // 109 frames and reads as about 440.4 Hz.
    analysis.frequencyHz = 48000.0 / static_cast<double>(periods[periods.size() / 2]);
    return analysis;
}

ContinuityAnalysis AnalyseContinuity(const std::vector<float>& stereo, size_t firstFrame, size_t frameCount,
                                     double frequencyHz) {
    constexpr size_t kWindow = 480;
    ContinuityAnalysis analysis;
    size_t end = std::min(stereo.size() / 2, firstFrame + frameCount);
    // The recurrence reads the frame before the first one, hence firstFrame of at least 1. Too
    // short a stretch returns all zeros.
    if (firstFrame < 1 || end <= firstFrame + kWindow) return analysis;
    auto left = [&](size_t frame) { return stereo[2 * frame]; };
    std::vector<float> peaks;
    for (size_t start = firstFrame; start + kWindow <= end; start += kWindow) {
        float peak = 0.0f;
        for (size_t frame = start; frame < start + kWindow; ++frame) peak = std::max(peak, std::abs(left(frame)));
        peaks.push_back(peak);
    }
    // A copy, because nth_element reorders its input and peaks must stay in time order for the
    // loop below.
    std::vector<float> sorted = peaks;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const float usual = sorted[sorted.size() / 2];
    // The constant of the sine recurrence: about 1.983 for 1000 Hz at 48000 frames a second.
    const double twoCos = 2.0 * std::cos(2.0 * M_PI * frequencyHz / 48000.0);
    bool inDropout = false;
    for (size_t w = 0; w < peaks.size(); ++w) {
        size_t start = firstFrame + w * kWindow;
        bool broken = peaks[w] < 0.5f * usual;
        // A window already found silent skips this test. The check looks one frame ahead, so a
        // jump at a border can mark the windows on both sides. With a usual peak of 0.5, a sample
        // more than 0.05 off its prediction breaks the window.
        for (size_t frame = start; !broken && frame < start + kWindow && frame + 1 < end; ++frame) {
            double predicted = twoCos * left(frame) - left(frame - 1);
            broken = std::abs(left(frame + 1) - predicted) > 0.1 * usual;
        }
        ++analysis.windows;
        if (broken) {
            ++analysis.broken;
            // Only the first window of a run counts as a dropout: good, broken, broken, good,
            // broken gives 3 broken windows and 2 dropouts.
            if (!inDropout) ++analysis.dropouts;
        }
        inDropout = broken;
    }
    return analysis;
}
