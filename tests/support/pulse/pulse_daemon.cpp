// Private PulseAudio daemon for tests: see pulse_daemon.h.
#include "pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "stop_child.h"

// Runs a private PulseAudio server in a temporary folder and points this process at it through
// PULSE_SERVER. Start writes the script with its folder filled in, spawns the daemon, saves and
// replaces the variable, then asks through pactl until the daemon answers. Both the daemon and
// every pactl call go through the same fork and exec helper. Stop undoes these steps in turn, and
// a failed Start calls it too, so no half-started state is kept.
extern char** environ;

namespace {

// Extra pause after the first answer, spent once per successful start.
const int kSettleMs = 2000;

// The search is done here because execve takes a full path and does not consult PATH. With no
// match a fixed path is returned, and if that cannot be run either, the child ends with status
// 127.
std::string FindInPath(const std::string& program) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "/usr/bin/" + program;
}

// fork + execve with everything prepared beforehand, so the child only makes
// async-signal-safe calls (the test process has threads).
int Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outFd,
          bool dieWithParent) {
    std::string path = FindInPath(args[0]);
    std::vector<char*> argv, envp;
    // These pointers lead into the strings of args and env, so neither vector may change until the
    // child has called execve.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        if (dieWithParent) prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(devNull, 0);
        // The copy made by dup2 does not inherit close-on-exec, so the program keeps this
        // descriptor while the originals close at execve.
        dup2(outFd >= 0 ? outFd : devNull, 1);
        dup2(devNull, 2);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (devNull >= 0) close(devNull);
    // Negative when fork failed. A program that could not be executed still yields a valid pid
    // here and shows up only later, as exit status 127.
    return pid;
}

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

void SetVariable(std::vector<std::string>* env, const std::string& name, const std::string& value) {
    // The equals sign is part of the comparison, so setting HOME does not overwrite a variable
    // such as HOMEPAGE.
    std::string prefix = name + "=";
    for (auto& e : *env) {
        if (e.compare(0, prefix.size(), prefix) == 0) {
            e = prefix + value;
            return;
        }
    }
    env->push_back(prefix + value);
}

}  // namespace

PulseDaemon::~PulseDaemon() { Stop(); }

bool PulseDaemon::Start(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        // Before the spawn m_pid is -1, so Stop then only removes the folder and leaves
        // PULSE_SERVER as it was.
        Stop();
        return false;
    };
    if (m_pid > 0) return true;
    // Under /tmp: the daemon's socket path must stay short.
    m_dir = std::make_unique<TempDir>("velto-pa", "/tmp");
    if (!m_dir->Made()) return fail("mkdtemp failed: " + std::string(strerror(errno)));
    m_folder = m_dir->Path();
    std::filesystem::create_directories(m_folder + "/home");
    std::filesystem::create_directories(m_folder + "/run");
    // A runtime directory has to be accessible to its owner alone.
    chmod((m_folder + "/run").c_str(), 0700);

    // The daemon's script, shared with the journey suite: null_devices.pa.
    std::string script;
    {
        std::ifstream in(VELTO_TEST_PULSE_SCRIPT);
        script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (script.empty()) return fail("cannot read " VELTO_TEST_PULSE_SCRIPT);
    // Each search begins again at the front of the script, so the loop ends only because the
    // folder path does not contain the marker itself.
    for (size_t at; (at = script.find("@DIR@")) != std::string::npos;) script.replace(at, 5, m_folder);
    {
        std::ofstream out(m_folder + "/test.pa");
        out << script;
        if (!out) return fail("cannot write " + m_folder + "/test.pa");
    }

    std::vector<std::string> env = CurrentEnvironment();
    SetVariable(&env, "HOME", m_folder + "/home");
    SetVariable(&env, "XDG_RUNTIME_DIR", m_folder + "/run");
    std::vector<std::string> args = {"pulseaudio",         "-n",
                                     "-F",                 m_folder + "/test.pa",
                                     "--daemonize=no",     "--exit-idle-time=-1",
                                     "--disallow-exit",    "--use-pid-file=no",
                                     "--log-target=file:" + m_folder + "/pa.log"};
    m_pid = Spawn(args, env, -1, true);
    if (m_pid <= 0) return fail("cannot start pulseaudio");

    m_server = "unix:" + m_folder + "/native";
    const char* previous = getenv("PULSE_SERVER");
    // An unset variable and an empty one are kept apart, so that Stop can restore either. This has
    // to be recorded before the wait below, whose failure already leads to Stop with a running
    // pid.
    m_hadPreviousServer = previous != nullptr;
    m_previousServer = previous ? previous : "";
    setenv("PULSE_SERVER", m_server.c_str(), 1);

    if (!WaitUntilAnswering(10000)) return fail("pulseaudio did not answer; see " + m_folder + "/pa.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    return true;
}

bool PulseDaemon::WaitUntilAnswering(int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG makes this a quick check, so a daemon that exits early ends the wait at once
        // instead of using up the time-out.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) return false;  // daemon died
        if (Pactl({"info"})) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void PulseDaemon::Stop() {
    if (m_pid > 0) {
        StopChildProcess(m_pid, 3000);
        m_pid = -1;
        if (m_hadPreviousServer) {
            setenv("PULSE_SERVER", m_previousServer.c_str(), 1);
        } else {
            unsetenv("PULSE_SERVER");
        }
    }
    // The folder goes only after the daemon has been stopped, since its log, script and socket are
    // in there.
    m_dir.reset();
    m_folder.clear();
}

bool PulseDaemon::Pactl(const std::vector<std::string>& args, std::string* output) const {
    if (m_server.empty()) return false;
    // The server is named explicitly, so the call reaches this daemon whatever PULSE_SERVER holds
    // at the time.
    std::vector<std::string> command = {"pactl", "--server=" + m_server};
    command.insert(command.end(), args.begin(), args.end());
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    int pid = Spawn(command, CurrentEnvironment(), pipeFds[1], false);
    // The parent must drop its write end, or the read loop would never see the end of the output.
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    // The output is drained before waitpid; a child with more text than the pipe holds would
    // otherwise block while the parent waits for it.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return false;
    if (output) *output = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int PulseDaemon::LoadModule(const std::string& module, const std::string& arguments) {
    std::vector<std::string> args = {"load-module", module};
    // pactl joins the remaining words into the module's argument string.
    size_t start = 0;
    // Splits at spaces and skips empty pieces: "sink_name=extra  channels=2" gives two words
    // despite the double space. Quotes have no meaning here, so a value containing a space is
    // split as well.
    while (start < arguments.size()) {
        size_t end = arguments.find(' ', start);
        if (end == std::string::npos) end = arguments.size();
        if (end > start) args.push_back(arguments.substr(start, end - start));
        start = end + 1;
    }
    std::string out;
    if (!Pactl(args, &out)) return -1;
    // pactl prints the new index followed by a newline, and atoi stops there: "27\n" gives 27.
    return atoi(out.c_str());
}

bool PulseDaemon::UnloadModule(int index) { return Pactl({"unload-module", std::to_string(index)}); }

#if defined(__SANITIZE_THREAD__)
// GCC announces the thread sanitizer with a macro and Clang through __has_feature, so both are
// tested.
#define PULSE_FIXTURE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PULSE_FIXTURE_UNDER_TSAN 1
#endif
#endif
#ifdef PULSE_FIXTURE_UNDER_TSAN
// libpulse is not instrumented: its lock-free free lists hand memory between
// its threads without the sanitizer seeing the synchronisation, so races
// reported inside it are left out (its mutexes still count for our code).
extern "C" const char* __tsan_default_suppressions() {
    // The sanitizer runtime finds this function by its exact name, hence the C linkage, and reads
    // one suppression per line.
    return "race:libpulsecommon\n"
           "race:libpulse.so\n"
           "race:libpulse-simple.so\n";
}
#endif
