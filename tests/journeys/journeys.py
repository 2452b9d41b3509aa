#!/usr/bin/python3
# The app as a person meets it: two instances of the real velto binary, each
# on its own X display, session bus, PulseAudio daemon and data folder,
# against one velto-server started here, driven from outside through the
# accessibility tree (tests/e2e_hub/app_driver.py). Every step prints one
# "PASS: ..." or "FAIL: ..." line; a failed run keeps screenshots of both
# displays and the logs in a folder whose path it prints.
#
#   journeys.py VELTO VELTO_SERVER RESOURCES_DIR
#
# Run it with Debian's /usr/bin/python3 (pyatspi), as ctest does.
import array
import math
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
DRIVER = os.path.join(SOURCE, "tests", "e2e_hub", "app_driver.py")
WITH_DISPLAY = os.path.join(SOURCE, "tests", "support", "display", "run_with_display.sh")
PASSWORD = "Journey-Pass-2026!"
RATE = 48000

PULSE_SCRIPT = os.path.join(SOURCE, "tests", "support", "pulse", "null_devices.pa")


class StepFailed(Exception):
    pass


def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def wait_until(condition, seconds, step=0.2):
    end = time.time() + seconds
    while True:
        result = condition()
        if result or time.time() >= end:
            return result
        time.sleep(step)


def stop_process(process, seconds=10):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# --- The service ---

class Service:
    def __init__(self, binary, folder):
        self.binary = binary
        self.data = os.path.join(folder, "service-data")
        self.log_path = os.path.join(folder, "service.log")
        self.address = None
        self.process = None

    def url(self):
        return "http://%s:8080" % self.address

    def start(self):
        # A random 127.0.0.x so that parallel tests with the default ports do not meet.
        for _ in range(12):
            address = self.address or "127.0.0.%d" % random.randint(2, 254)
            with open(self.log_path, "a") as out:
                offset = out.tell()
                environment = dict(os.environ, VELTO_SERVER_FAST_KDF="1")
                self.process = subprocess.Popen(
                    [self.binary, "--data", self.data, "--address", address],
                    stdout=out, stderr=subprocess.STDOUT, env=environment)

            def ready():
                with open(self.log_path) as log_file:
                    log_file.seek(offset)
                    if "velto-server ready\n" in log_file.read():
                        return "ready"
                return "ended" if self.process.poll() is not None else None

            if wait_until(ready, 10, 0.05) == "ready":
                self.address = address
                return True
            stop_process(self.process)
            if self.address:  # a restart must come back on the same address
                time.sleep(0.5)
        return False

    def stop(self):
        stop_process(self.process)


# --- One app instance: display, session bus, sound daemon, data folder ---

class Instance:
    def __init__(self, name, folder, velto, resources):
        self.name = name
        self.folder = os.path.join(folder, name)
        self.velto = velto
        self.data = os.path.join(self.folder, "data")
        self.work = os.path.join(self.folder, "work")
        self.pulse_dir = os.path.join(self.folder, "pulse")
        for path in (self.data, self.work, self.pulse_dir, os.path.join(self.pulse_dir, "home"),
                     os.path.join(self.pulse_dir, "run")):
            os.makedirs(path, exist_ok=True)
        os.chmod(os.path.join(self.pulse_dir, "run"), 0o700)
        os.symlink(resources, os.path.join(self.work, "resources"))
        self.pulse = None
        self.driver = None
        self.buffer = b""
        self.shots = 0

    def pulse_env(self):
        return dict(os.environ, PULSE_SERVER="unix:%s/native" % self.pulse_dir)

    def start_sound(self):
        script = os.path.join(self.pulse_dir, "test.pa")
        with open(PULSE_SCRIPT) as template, open(script, "w") as out:
            out.write(template.read().replace("@DIR@", self.pulse_dir))
        environment = dict(os.environ, HOME=self.pulse_dir + "/home", XDG_RUNTIME_DIR=self.pulse_dir + "/run")
        environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.pulse = subprocess.Popen(
            ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "--log-target=file:%s/pa.log" % self.pulse_dir],
            env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = wait_until(lambda: subprocess.run(["pactl", "info"], env=self.pulse_env(),
                                                    capture_output=True).returncode == 0, 10)
        return bool(started)

    def start_app(self, service, any_page=True):
        # Its own home (GTK keeps recently used files there) and runtime
        # folder (the accessibility bus puts its socket there, named after the
        # display number, which other sessions on this machine may share).
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        environment = dict(os.environ, HOME=self.pulse_dir + "/home", XDG_RUNTIME_DIR=runtime, APPDATA=self.data, PULSE_SERVER="unix:%s/native" % self.pulse_dir,
                           VELTO_BACKEND_URL=service.url(), GTK_A11Y="atspi", NO_AT_BRIDGE="0")
        environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
        environment.pop("DISPLAY", None)
        command = [WITH_DISPLAY, "/usr/bin/python3", DRIVER] + (["--any-page"] if any_page else []) + [self.velto]
        self.driver = subprocess.Popen(command, cwd=self.work, env=environment, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=open(os.path.join(self.folder, "driver.err"), "a"))
        self.buffer = b""
        return self.answer(45).startswith("ok")

    def answer(self, seconds):
        end = time.time() + seconds
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode("utf-8", "replace")
                if text.startswith("ok") or text.startswith("fail"):
                    return text
            remaining = end - time.time()
            if remaining <= 0 or self.driver.poll() is not None and not self.buffer:
                return "fail no answer"
            ready, _, _ = select.select([self.driver.stdout], [], [], remaining)
            if ready:
                chunk = os.read(self.driver.stdout.fileno(), 65536)
                if not chunk:
                    self.buffer += b"\n"
                    if self.driver.poll() is None:
                        self.driver.wait(5)
                    return "fail the driver ended"
                self.buffer += chunk

    def ask(self, command, seconds=20):
        if self.driver is None or self.driver.poll() is not None:
            return "fail the driver is not running"
        self.driver.stdin.write((command + "\n").encode())
        self.driver.stdin.flush()
        return self.answer(seconds)

    def must(self, command, seconds=20):
        reply = self.ask(command, seconds)
        if not reply.startswith("ok"):
            raise StepFailed("%s: %s -> %s" % (self.name, command, reply))
        return reply[3:] if reply.startswith("ok ") else ""

    def shot(self, folder, label):
        self.shots += 1
        path = os.path.join(folder, "%s-%02d-%s.png" % (self.name, self.shots, label))
        return self.ask("shot " + path, 30).startswith("ok")

    def stop_app(self):
        if self.driver is None:
            return
        if self.driver.poll() is None:
            try:
                self.ask("quit", 15)
            except (BrokenPipeError, OSError):
                pass
        stop_process(self.driver, 15)
        self.driver = None

    def stop(self):
        self.stop_app()
        stop_process(self.pulse)

    # --- Sound ---

    def play_tone(self, frequency, seconds, amplitude=0.3):
        # Played into the microphone's feed, paced in real time by the daemon.
        path = os.path.join(self.folder, "tone-%d.raw" % frequency)
        samples = array.array("f")
        for i in range(int(RATE * seconds)):
            value = amplitude * math.sin(2 * math.pi * frequency * i / RATE)
            samples.append(value)
            samples.append(value)
        with open(path, "wb") as out:
            samples.tofile(out)
        return subprocess.Popen(["pacat", "-p", "-d", "micfeed", "--format=float32le", "--rate=48000",
                                 "--channels=2", "--raw", path], env=self.pulse_env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def record(self, path):
        return subprocess.Popen(["parec", "-d", "speaker.monitor", "--format=float32le", "--rate=48000",
                                 "--channels=2", "--raw", "--latency-msec=10"], env=self.pulse_env(),
                                stdout=open(path, "wb"), stderr=subprocess.DEVNULL)


def goertzel(samples, frequency):
    coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
    previous = before = 0.0
    for sample in samples:
        previous, before = sample + coefficient * previous - before, previous
    return math.sqrt(max(0.0, previous * previous + before * before - coefficient * previous * before)) / len(samples)


def loudest_tone(path, frequencies):
    """The frequency among frequencies that is strongest in the loudest 200 ms
    of a recording (left channel), and that window's RMS level."""
    samples = array.array("f")
    with open(path, "rb") as source:
        data = source.read()
    samples.frombytes(data[: len(data) // 8 * 8])
    left = samples[0::2]
    window = RATE // 5
    best_level, best_start = 0.0, 0
    for start in range(0, max(0, len(left) - window), window // 2):
        chunk = left[start:start + window]
        level = math.sqrt(sum(value * value for value in chunk[::8]) / max(1, len(chunk[::8])))
        if level > best_level:
            best_level, best_start = level, start
    if best_level <= 0:
        return None, 0.0
    chunk = left[best_start:best_start + window]
    strengths = {frequency: goertzel(chunk, frequency) for frequency in frequencies}
    return max(strengths, key=strengths.get), best_level


# --- The journeys ---

class Suite:
    def __init__(self, velto, server, resources):
        self.folder = tempfile.mkdtemp(prefix="velto-journeys-")
        self.shots = os.path.join(self.folder, "screenshots")
        os.makedirs(self.shots)
        self.service = Service(server, self.folder)
        suffix = "%d" % random.randint(1000, 9999)
        self.a = Instance("alice", self.folder, velto, resources)
        self.b = Instance("bruno", self.folder, velto, resources)
        self.a.email, self.b.email = "alice%s@journey.test" % suffix, "bruno%s@journey.test" % suffix
        self.space = "Journey %s" % suffix
        self.room = "Planning"
        self.code = None
        self.passed = []
        self.failed = []

    def step(self, name, action):
        started = time.time()
        try:
            detail = action()
        except StepFailed as error:
            self.failed.append(name)
            log("FAIL: %s (%s)" % (name, error))
            for instance in (self.a, self.b):
                if instance.driver is not None:
                    instance.shot(self.shots, "failed")
            return False
        except Exception as error:  # a broken step must not stop the report
            self.failed.append(name)
            log("FAIL: %s (%s: %s)" % (name, type(error).__name__, error))
            return False
        self.passed.append(name)
        log("PASS: %s%s (%.1f s)" % (name, " - " + detail if detail else "", time.time() - started))
        return True

    # Dialogs the app shows after an action: read and close them.
    def close_message(self, app, expected=None, seconds=10):
        if expected:
            app.must("wait-shown %d %s" % (seconds * 1000, expected), seconds + 5)
        app.must("press Close")

    def on_page(self, app, text, seconds=15):
        reply = app.ask("wait-shown %d %s" % (seconds * 1000, text), seconds + 5)
        return reply.startswith("ok")

    # --- Account ---

    def register(self, app):
        app.must("press Registrarse")
        app.must("wait-shown 5000 Repite la contraseña...")
        app.must("fill usuario@example.com = " + app.email)
        app.must("fill Mínimo 12 chars, mayúscula, minúscula, número y símbolo = " + PASSWORD)
        app.must("fill Repite la contraseña... = " + PASSWORD)
        app.must("press Crear cuenta")
        self.close_message(app, "Cuenta creada. Ahora inicia sesión con tu email y contraseña.")
        self.sign_in(app)

    def sign_in(self, app):
        app.must("fill usuario@example.com = " + app.email)
        app.must("fill Contraseña... = " + PASSWORD)
        app.must("press Ingresar")
        if not self.on_page(app, "Espacios disponibles", 20):
            raise StepFailed("%s: the hub did not open after signing in" % app.name)

    def run(self):
        begun = time.time()
        log("journeys: folder %s" % self.folder)
        if not self.service.start():
            log("FAIL: the service did not start (see %s)" % self.service.log_path)
            return 1
        for app in (self.a, self.b):
            if not app.start_sound():
                log("FAIL: %s: the sound daemon did not start" % app.name)
                return self.finish(begun)
        self.journeys()
        return self.finish(begun)

    def interactive(self):
        # For writing journeys: "a COMMAND" / "b COMMAND" / "start a" / "py EXPR" from standard input.
        apps = {"a": self.a, "b": self.b}
        for line in sys.stdin:
            who, _, command = line.strip().partition(" ")
            if who == "start":
                log(str(apps[command].start_app(self.service)))
            elif who == "py":
                try:
                    log(repr(eval(command)))
                except Exception as error:
                    log("error %s" % error)
            elif who in apps:
                log(apps[who].ask(command, 60))

    def journeys(self):
        a, b = self.a, self.b
        if os.environ.get("VELTO_JOURNEYS_INTERACTIVE") == "1":
            return self.interactive()
        for app in (a, b):
            if not self.step("%s: the app starts on the login page" % app.name, lambda app=app: self.start_on_login(app)):
                return
            if not self.step("%s: registers a new account, signs in and reaches the hub" % app.name,
                             lambda app=app: self.register(app)):
                return
        if not self.step("alice: creates a space with a picture", self.create_space):
            return
        if not self.step("alice: adds a room to the space (right-click menu, admin)", self.add_room):
            return
        if not self.step("alice shows the invitation code, bruno joins the space with it", self.join_by_code):
            return
        if not self.step("chat both ways: each message once on each side", self.chat_both_ways):
            return
        in_call = self.step("both join the room's voice and see each other under it", self.join_voice)
        if in_call:
            self.step("a tone into alice's microphone is heard at bruno's speaker", self.tone_heard)
            self.step("the speaking dot under the room on bruno follows alice's tone", self.dot_follows)
        self.step("service stopped mid-call: both banners say so within 3 s, the windows answer, "
                  "a message typed meanwhile waits as pending", self.service_down)
        if self.step("service started again: the call comes back by itself within 3 s, tone heard each way",
                     self.service_back):
            self.step("after the restart the pending message arrives once and the chat works both ways",
                      self.chat_after_restart)
            self.step("alice mutes in the call bar: bruno hears nothing of her and sees her muted mark",
                      self.mute_heard)
            self.step("bruno deafens from another process over D-Bus: nothing reaches his speaker until he "
                      "undeafens with the window's shortcut", self.deafen_heard)
            self.step("alice leaves the call from the call bar: bruno's list loses her within a second",
                      self.leave_call)
        self.step("alice switches the language to English and back", self.switch_language)
        self.step("alice signs out and in again; started again, the stored session opens the hub", self.stored_session)

    # --- Steps ---

    def start_on_login(self, app):
        if not app.start_app(self.service):
            raise StepFailed("%s: the window did not appear" % app.name)
        app.must("resize 1280 800")
        if not self.on_page(app, "Ingresar"):
            raise StepFailed("%s: no login page" % app.name)

    def make_picture(self):
        path = os.path.join(self.folder, "space-picture.png")
        subprocess.run(["convert", "-size", "96x96", "gradient:orange-purple", path], check=True, timeout=30)
        return path

    def choose_file(self, app, path):
        # Without a portal the native chooser is GTK's own dialog: its
        # location entry takes a typed path (ctrl+L), as a person would.
        app.must("wait-shown 8000 Cancelar")
        app.must("key ctrl+l")
        app.must("fill focused = " + path)
        app.must("press Elegir imagen")  # the dialog's, the newest window

    def create_space(self):
        a = self.a
        a.must("press Añadir / Unirse a un espacio")
        a.must("press Crear espacio")
        a.must("wait-shown 5000 Nombre del espacio")
        a.must("fill Nombre del espacio = " + self.space)
        a.must("press Elegir imagen")
        picture = self.make_picture()
        self.choose_file(a, picture)
        a.must("wait-shown 8000 " + os.path.basename(picture))
        a.must("press Crear espacio")
        if not self.on_row(a, self.space):
            raise StepFailed("the new space is not in alice's list")
        image = self.space_record(a, self.space).get("imageUrl", "")
        if not image:
            raise StepFailed("the service holds no picture for the space")
        return "picture at " + image

    def on_row(self, app, text, seconds=15):
        return app.ask("wait-shown %d %s" % (seconds * 1000, text), seconds + 5).startswith("ok")

    def space_record(self, app, name):
        # The service's own view, through its REST API, to confirm what the screen shows.
        import json
        import urllib.request
        body = json.dumps({"email": app.email, "password": PASSWORD}).encode()
        request = urllib.request.Request(self.service.url() + "/api/auth/login", body,
                                         {"Content-Type": "application/json"})
        token = json.load(urllib.request.urlopen(request, timeout=10))["sessionToken"]
        spaces = json.load(urllib.request.urlopen(self.service.url() + "/api/spaces?sessionToken=" + token,
                                                  timeout=10))
        if isinstance(spaces, dict):
            spaces = next((value for value in spaces.values() if isinstance(value, list)), [])
        return next((space for space in spaces if space.get("name") == name), {})

    def add_room(self):
        a = self.a
        a.must("click " + self.space)
        a.must("rclick " + self.space)
        a.must("press Crear Sala")
        a.must("wait-shown 5000 Nombre de la nueva sala (solo administrador)")
        a.must("fill Nombre de la nueva sala (solo administrador) = " + self.room)
        a.must("press Crear sala")
        self.close_message(a, "Sala creada correctamente.")
        if not self.on_row(a, self.room):
            raise StepFailed("the new room is not under the space")

    def join_by_code(self):
        a, b = self.a, self.b
        a.must("click " + self.space)
        a.must("press Invitar a este espacio")
        code = a.must("read Código de invitación del espacio").strip()
        if not code:
            raise StepFailed("the invitation code popup shows no code")
        a.must("press Cancelar")
        b.must("press Añadir / Unirse a un espacio")
        b.must("press Introducir código de invitación")
        b.must("fill Código de invitación = " + code)
        b.must("press Unirse con código")
        if not self.on_row(b, self.space, 20):
            raise StepFailed("the space is not in bruno's list after joining")
        return "code " + code

    def ask_both(self, command, seconds):
        """The same command to both apps at once; their answers."""
        for app in (self.a, self.b):
            app.driver.stdin.write((command + "\n").encode())
            app.driver.stdin.flush()
        return [app.answer(seconds) for app in (self.a, self.b)]

    def chat_rows(self, app):
        return [row for row in app.must("chat").split(" | ") if row]

    def count_in_chat(self, app, text):
        return sum(1 for row in self.chat_rows(app) if text in row.split(" / "))

    def expect_once(self, app, text, seconds=10):
        if not wait_until(lambda: self.count_in_chat(app, text) >= 1, seconds, 0.5):
            raise StepFailed("%s never shows %r (chat: %s)" % (app.name, text, self.chat_rows(app)))
        time.sleep(1.0)  # a late duplicate would land by now
        # A reading taken while the list is being rebuilt misses rows: take the
        # fullest of a few.
        count = max(self.count_in_chat(app, text) for _ in range(3))
        if count != 1:
            raise StepFailed("%s shows %r %d times" % (app.name, text, count))

    def send_chat(self, app, text, with_enter):
        app.must("fill chat = " + text)
        if with_enter:
            app.must("focus Escribe un mensaje...")
            app.must("key End Return")
        else:
            app.must("press Enviar")

    def chat_both_ways(self):
        a, b = self.a, self.b
        for app in (a, b):
            app.must("click " + self.space)
        time.sleep(1.0)
        self.send_chat(a, "Hola desde Alice", with_enter=False)
        self.send_chat(b, "Hola Alice, soy Bruno", with_enter=True)
        for app in (a, b):
            for text in ("Hola desde Alice", "Hola Alice, soy Bruno"):
                self.expect_once(app, text)
        if a.must("chat-input") or b.must("chat-input"):
            raise StepFailed("a chat entry kept the sent text")

    def join_voice(self):
        a, b = self.a, self.b
        for app in (a, b):
            app.must("dblclick " + self.room)
        # Each sees both people under the room, the own name first.
        seen = {}

        def both_see_both():
            for app in (a, b):
                # A reading can fail while the list is being rebuilt: read again.
                reply = app.ask("people")
                if not reply.startswith("ok"):
                    return False
                seen[app.name] = [entry.split(":")[0] for entry in reply[3:].split(",") if entry]
            return len(seen["alice"]) == 2 and seen["alice"] == seen["bruno"][::-1]

        if not wait_until(both_see_both, 20, 0.3):
            raise StepFailed("under the room alice sees %s, bruno %s" % (seen.get("alice"), seen.get("bruno")))
        self.people = dict(seen)
        wanted = "%s:0,%s:0" % tuple(self.people["bruno"])
        if not b.ask("wait-people %s 10000" % wanted, 15).startswith("ok"):
            raise StepFailed("bruno does not see both quiet under the room")
        return "bruno sees " + wanted

    def hear(self, speaker, listener, frequency):
        """A tone into the speaker's microphone, recorded at the listener's
        speaker; the listener's reading of the speaking dot while it plays and
        after it."""
        recording = os.path.join(self.folder, "%s-hears-%d.raw" % (listener.name, frequency))
        recorder = listener.record(recording)
        time.sleep(0.5)
        player = speaker.play_tone(frequency, 2.5)
        me, other = self.people[listener.name]
        dot_on = listener.ask("wait-people %s:0,%s:1 5000" % (me, other), 10)
        player.wait(15)
        dot_off = listener.ask("wait-people %s:0,%s:0 8000" % (me, other), 12)
        stop_process(recorder)
        heard, level = loudest_tone(recording, (440, 550, 660, 770, 880))
        if heard != frequency or level < 0.01:
            raise StepFailed("%s's speaker carried %s Hz at level %.4f, not %s's %d Hz tone"
                             % (listener.name, heard, level, speaker.name, frequency))
        return level, dot_on, dot_off

    def tone_heard(self):
        level, self.dot_on, self.dot_off = self.hear(self.a, self.b, 660)
        return "660 Hz at RMS %.3f" % level

    def level_heard(self, speaker, listener, frequency):
        """How loud a tone into the speaker's microphone reaches the listener's speaker."""
        recording = os.path.join(self.folder, "%s-hears-%d-%d.raw" % (listener.name, frequency, int(time.time())))
        recorder = listener.record(recording)
        time.sleep(0.5)
        speaker.play_tone(frequency, 2.0).wait(15)
        time.sleep(0.5)
        stop_process(recorder)
        return loudest_tone(recording, (440, 550, 660, 770, 880))

    def marks_read(self, app, wanted, seconds=5):
        seen = [""]

        def read_as_wanted():
            seen[0] = app.ask("marks")
            return seen[0] == "ok " + wanted

        return wait_until(read_as_wanted, seconds, 0.2), seen[0]

    def must_show(self, app, text, why):
        if not app.ask("wait-shown 3000 " + text, 10).startswith("ok"):
            raise StepFailed(why)

    def mute_heard(self):
        a, b = self.a, self.b
        a.must("press Silenciar micrófono")
        me, alice = self.people["bruno"]
        ok, seen = self.marks_read(b, "%s:-,%s:Micrófono silenciado" % (me, alice))
        if not ok:
            raise StepFailed("bruno reads the marks as " + seen)
        heard, level = self.level_heard(a, b, 550)
        if heard == 550 and level >= 0.01:
            raise StepFailed("alice is muted, yet bruno's speaker carried her tone at RMS %.4f" % level)
        a.must("window-key ctrl+shift+m")
        self.must_show(a, "Silenciar micrófono", "Ctrl+Shift+M did not unmute alice")
        return "silence at bruno's speaker (RMS %.4f), mark seen, unmuted by the shortcut" % level

    def deafen_heard(self):
        a, b = self.a, self.b
        b.must("dbus-action toggle-deafen")
        self.must_show(b, "Dejar de ensordecer", "the D-Bus action did not deafen bruno")
        heard, level = self.level_heard(a, b, 770)
        if heard == 770 and level >= 0.01:
            raise StepFailed("bruno is deafened, yet his speaker carried alice's tone at RMS %.4f" % level)
        b.must("window-key ctrl+shift+d")
        self.must_show(b, "Ensordecer", "Ctrl+Shift+D did not undeafen bruno")
        heard, level = self.level_heard(a, b, 880)
        if heard != 880 or level < 0.01:
            raise StepFailed("undeafened, bruno's speaker carried %s Hz at RMS %.4f" % (heard, level))
        return "silence while deafened, alice's tone again after (RMS %.3f)" % level

    def leave_call(self):
        a, b = self.a, self.b
        me = self.people["bruno"][0]
        a.must("press Salir de la llamada")
        begun = time.time()
        if not b.ask("wait-people %s:0 1000" % me, 5).startswith("ok"):
            raise StepFailed("bruno still sees %s a second after alice left" % b.must("people"))
        gone = time.time() - begun
        if a.ask("wait-shown 1000 Voz conectada", 5).startswith("ok"):
            raise StepFailed("alice's call bar is still there after she left")
        if self.count_in_chat(a, "De vuelta") != 1:
            raise StepFailed("alice's chat lost its messages with the call")
        return "gone from bruno's list after %.2f s; alice's chat stays" % gone

    def dot_follows(self):
        if not getattr(self, "dot_on", "").startswith("ok"):
            raise StepFailed("the dot was not lit while the tone played: " + getattr(self, "dot_on", "no reading"))
        if not self.dot_off.startswith("ok"):
            raise StepFailed("the dot did not go out after the tone: " + self.dot_off)
        return "lit, then out"

    LOST = "Conexión perdida — reconectando…"

    def service_down(self):
        a, b = self.a, self.b
        self.draft = "Escrito durante el corte"
        b.must("click " + self.space)
        stopped = time.time()
        self.service.stop()
        for app, reply in zip((a, b), self.ask_both("wait-shown 3000 " + self.LOST, 8)):
            if not reply.startswith("ok"):
                raise StepFailed("%s shows no reconnecting banner 3 s after the stop" % app.name)
        self.banner_after = time.time() - stopped
        for app in (a, b):
            started = time.time()
            app.must("alive", 10)
            if time.time() - started > 5:
                raise StepFailed("%s took %.1f s to answer" % (app.name, time.time() - started))
        # Enter while the service is away: no dialog, the message waits in the chat.
        b.must("fill chat = " + self.draft)
        b.must("focus Escribe un mensaje...")
        b.must("key End Return")
        if not wait_until(lambda: any(row.endswith(" / " + self.draft) and "enviando…" in row
                                      for row in self.chat_rows(b)), 5, 0.3):
            raise StepFailed("bruno's message is not shown as pending (chat: %s)" % self.chat_rows(b))
        if b.ask("wait-shown 1000 No se pudo enviar mensaje por socket de chat", 5).startswith("ok"):
            raise StepFailed("a dialog says the message could not be sent")
        for app in (a, b):
            app.must("alive", 10)
        time.sleep(max(0.0, 10.0 - (time.time() - stopped)))  # ten seconds away in all
        return "banner after %.1f s; the message waits as pending" % self.banner_after

    def service_back(self):
        a, b = self.a, self.b
        if not self.service.start():
            raise StepFailed("the service did not start again")
        back = time.time()
        # Nobody touches anything. The banner says "Reconectado" once the chat
        # and the call are both back (while the call comes back its people
        # stay listed, greyed, so the list alone does not tell).
        # Both asked at once: a window that is back shows "Reconectado" for 3 s only.
        answers = self.ask_both("wait-shown 3000 Reconectado", 8)
        in_call = time.time() - back
        for app, reply in zip((a, b), answers):
            # Not read in time, but no longer reconnecting: it was back and the banner went.
            if not reply.startswith("ok") and app.ask("wait-shown 500 " + self.LOST, 5).startswith("ok"):
                raise StepFailed("%s still says it is reconnecting 3 s after the return" % app.name)
        in_call = time.time() - back
        wanted = {"alice": "%s:0,%s:0" % tuple(self.people["alice"]),
                  "bruno": "%s:0,%s:0" % tuple(self.people["bruno"])}
        for app in (a, b):
            if not app.ask("wait-people %s 5000" % wanted[app.name], 10).startswith("ok"):
                raise StepFailed("%s does not see both under the room: %s" % (app.name, app.must("people")))
        level_a, _, _ = self.hear(b, a, 440)
        level_b, _, _ = self.hear(a, b, 550)
        self.back_in_call = in_call
        return "both in the call %.1f s after the return; 440 Hz at alice RMS %.3f, 550 Hz at bruno RMS %.3f" % (
            in_call, level_a, level_b)

    def chat_after_restart(self):
        a, b = self.a, self.b
        self.expect_once(a, self.draft, 10)
        self.expect_once(b, self.draft, 5)
        if any("enviando…" in row for row in self.chat_rows(b)):
            raise StepFailed("bruno's message is still marked pending: %s" % self.chat_rows(b))
        self.send_chat(a, "De vuelta", with_enter=True)
        self.expect_once(b, "De vuelta", 10)
        return ""

    def switch_language(self):
        a = self.a
        a.must("tab 1")
        a.must("wheel 10")  # the language section is below the devices
        a.must("pick Idioma = 1")
        if not a.ask("wait-shown 5000 Settings", 10).startswith("ok"):
            raise StepFailed("the settings tab is not called Settings in English")
        a.must("pick Language = 0")
        if not a.ask("wait-shown 5000 Configuración", 10).startswith("ok"):
            raise StepFailed("the settings tab is not called Configuración back in Spanish")
        return "Configuración -> Settings -> Configuración"

    def stored_session(self):
        a = self.a
        a.must("tab 1")
        a.must("wheel 10")
        a.must("press Cerrar sesión")
        a.must("press Sí")
        if not self.on_page(a, "Ingresar"):
            raise StepFailed("signing out did not show the login page")
        self.sign_in(a)
        a.stop_app()
        if not a.start_app(self.service):
            raise StepFailed("the app did not start again")
        a.must("resize 1280 800")
        if not self.on_page(a, "Espacios disponibles", 20):
            raise StepFailed("the stored session did not open the hub")
        if not self.on_row(a, self.space):
            raise StepFailed("the hub opened without alice's space")
        return ""

    def finish(self, begun):
        for app in (self.a, self.b):
            app.stop()
        self.service.stop()
        seconds = time.time() - begun
        if self.failed:
            for app in (self.a, self.b):
                for name in ("app.out", "app.err", "hub_click_debug.log", "tolvane_debug.log"):
                    source = os.path.join(app.work, name)
                    if os.path.exists(source):
                        shutil.copy(source, os.path.join(self.shots, "%s-%s" % (app.name, name)))
            log("journeys: %d passed, %d failed in %.0f s; screenshots and logs kept in %s"
                % (len(self.passed), len(self.failed), seconds, self.shots))
            return 1
        log("journeys: all %d steps passed in %.0f s" % (len(self.passed), seconds))
        if os.environ.get("VELTO_JOURNEYS_KEEP") != "1":
            shutil.rmtree(self.folder, ignore_errors=True)
        return 0


def main():
    if len(sys.argv) != 4:
        log("usage: journeys.py VELTO VELTO_SERVER RESOURCES_DIR")
        return 2
    velto, server, resources = (os.path.abspath(path) for path in sys.argv[1:])
    return Suite(velto, server, resources).run()


if __name__ == "__main__":
    sys.exit(main())
