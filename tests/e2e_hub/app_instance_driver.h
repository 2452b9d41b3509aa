// One instance of the real app for the end-to-end tests, in its own process
// with its own data and working folders, display, session bus and PulseAudio
// daemon (with a microphone feed and a speaker monitor), and the driver that
// uses it as a person would (app_driver.py): commands in, "ok"/"fail" out.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "line_child.h"
#include "local_service.h"
#include "mic_feeder.h"
#include "pulse_daemon.h"
#include "speaker_recorder.h"
#include "temp_dir.h"

class AppInstance {
public:
    explicit AppInstance(std::string name) : m_name(std::move(name)) {}
    ~AppInstance() { Stop(); }
    AppInstance(const AppInstance&) = delete;
    AppInstance& operator=(const AppInstance&) = delete;

    // The sound daemon with this instance's microphone feed and speaker monitor.
    bool StartSound(std::string* error);
    // Signs in as email, leaves the session and the language in the data
    // folder as the app's own sign-in does, and starts app and driver; ready
    // once the hub shows the spaces.
    bool StartSignedIn(const LocalService& service, const char* email, int language, std::string* error);
    // Starts signed out, with only the language in the settings file; ready
    // once the window is there. prefix goes before the whole command line
    // (say, a network namespace to run in).
    bool StartSignedOut(int language, const std::vector<std::string>& prefix, std::string* error);

    // One command to the driver, and its answer ("ok ..." / "fail ...").
    std::string Ask(const std::string& command, int timeoutMs = 20000);
    void Stop();

    MicFeeder& Mic() { return *m_mic; }
    SpeakerRecorder& Ears() { return *m_ears; }
    std::string WorkFile(const std::string& name) const { return m_work.Path() + "/" + name; }

private:
    bool Launch(const std::vector<std::string>& prefix, bool anyPage, std::string* error);
    std::string Answer(int timeoutMs);

    std::string m_name;
    PulseDaemon m_pulse;
    std::unique_ptr<MicFeeder> m_mic;
    std::unique_ptr<SpeakerRecorder> m_ears;
    TempDir m_data;
    TempDir m_work;
    LineChild m_driver;
    size_t m_answered = 0;
    bool m_stopped = false;
};

// Where one instance's speaker monitor starts to carry a tone fed to the
// other's microphone (its sample index), or -1 when nothing came within 6 s.
long HearTone(AppInstance& speaker, AppInstance& listener, float frequency);
