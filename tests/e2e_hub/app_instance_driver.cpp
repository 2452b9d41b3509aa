// An app instance and its driver for the end-to-end tests (see app_instance_driver.h).
#include "app_instance_driver.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "file_checks.h"
#include "platform/text.h"

// Brings up one app instance under test, passes it commands and takes it down again. Sound comes
// first if a test needs it; then one of the two sign-in variants writes the settings the app will
// find and hands over to Launch, which starts the driver process with the app's path. From then on
// each Ask sends a line and Answer picks the reply out of the driver's output, with m_answered
// marking how far that output has been used.
bool AppInstance::StartSound(std::string* error) {
    if (!m_pulse.Start(error)) return false;
    m_mic = std::make_unique<MicFeeder>();
    m_ears = std::make_unique<SpeakerRecorder>();
    return m_mic->Start(error) && m_ears->Start(error);
}

bool AppInstance::StartSignedIn(const LocalService& service, const char* email, int language, std::string* error) {
    Text_Copy(g_backend_url, sizeof(g_backend_url), service.BackendUrl().c_str());
    char name[64], mail[128], token[256], why[256];
    if (!backend_auth_login(email, kLocalServiceDemoPassword, name, sizeof(name), mail, sizeof(mail), token,
                            sizeof(token), why, sizeof(why))) {
        *error = m_name + " could not sign in: " + why;
        return false;
    }
    // The save functions run in the test process, so APPDATA points at this instance's folder only
    // while they write; the app gets its own copy of the variable in Launch.
    setenv("APPDATA", m_data.Path().c_str(), 1);
    g_language = language;
    g_display_name[0] = '\0';
    const bool stored = save_local_session(g_backend_url, name, token);
    save_local_settings();
    unsetenv("APPDATA");
    g_language = 0;
    // Checked only after the variable and the language are reset, so a failure leaves neither set
    // for the next instance.
    if (!stored) {
        *error = m_name + ": no session file";
        return false;
    }
    return Launch({}, false, error);
}

bool AppInstance::StartSignedOut(int language, const std::vector<std::string>& prefix, std::string* error) {
    setenv("APPDATA", m_data.Path().c_str(), 1);
    g_language = language;
    g_display_name[0] = g_server_address[0] = '\0';
    save_local_settings();
    unsetenv("APPDATA");
    g_language = 0;
    return Launch(prefix, true, error);
}

bool AppInstance::Launch(const std::vector<std::string>& prefix, bool anyPage, std::string* error) {
    // Throws if the link already exists, so an instance can be launched only once.
    std::filesystem::create_symlink(VELTO_RESOURCES_DIR, m_work.Path() + "/resources");
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {VELTO_DISPLAY_WRAPPER, "/usr/bin/python3", VELTO_APP_DRIVER});
    // Must come before the app's path, which ends the command line.
    if (anyPage) argv.push_back("--any-page");
    argv.push_back(VELTO_APP_PATH);
    // A runtime folder of its own: the accessibility bus puts its socket there,
    // named after the display, and displays in other network namespaces may
    // have the same number.
    const std::string runtime = m_work.Path() + "/run";
    // Owner-only access is what the XDG rules demand of a runtime folder.
    g_mkdir_with_parents(runtime.c_str(), 0700);
    if (!m_driver.Start(argv,
                        {{"APPDATA", m_data.Path()}, {"PULSE_SERVER", m_pulse.ServerAddress()},
                         {"XDG_RUNTIME_DIR", runtime}},
                        m_work.Path(), m_work.Path() + "/driver.err")) {
        *error = m_name + ": the driver did not start";
        return false;
    }
    // The driver reports readiness unasked, as its first "ok" or "fail" line, so this waits
    // without sending a command.
    if (Answer(40000).rfind("ok", 0) == 0) return true;
    *error = m_name + " never showed its window; the driver said: " + ReadWholeFile(WorkFile("driver.err")) +
             "; the app said: " + ReadWholeFile(WorkFile("app.err"));
    return false;
}

std::string AppInstance::Ask(const std::string& command, int timeoutMs) {
    m_driver.Send(command);
    return Answer(timeoutMs);
}

// Skips lines that start with neither word, and turns a timeout into a "fail" text so callers have
// just one string to check.
std::string AppInstance::Answer(int timeoutMs) {
    std::string line;
    const bool answered = m_driver.WaitForLine(
        [](const std::string& text) { return text.rfind("ok", 0) == 0 || text.rfind("fail", 0) == 0; }, timeoutMs,
        m_answered, &line);
    m_answered = m_driver.LineCount();
    return answered ? line : "fail no answer";
}

void AppInstance::Stop() {
    // The destructor calls this too, so a second call must do nothing.
    if (m_stopped) return;
    m_stopped = true;
    m_driver.Send("quit");
    m_driver.Stop(15000);
    // Both are null when the test never started sound. The daemon they use goes last.
    if (m_ears) m_ears->Stop();
    if (m_mic) m_mic->Stop();
    m_pulse.Stop();
}

long HearTone(AppInstance& speaker, AppInstance& listener, float frequency) {
    // Drops what was recorded before, or an earlier tone could pass for this one. Both instances
    // need StartSound first, since Ears() and Mic() dereference pointers it fills.
    listener.Ears().Clear();
    speaker.Mic().QueueTone(frequency, 0.3f, 2000);
    return listener.Ears().WaitForSoundAbove(0.05f, 6000);
}
