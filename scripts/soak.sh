#!/usr/bin/env bash
# A soak of the whole station under varno-sim, every simulator on, for MINUTES.
# Usage: scripts/soak.sh MINUTES [ROOT]
#   SOAK_SEED=N   the schedule's seed (default 1): the same seed gives the same
#                 faults, key presses, clients and viewers at the same times
#   SOAK_ONLY=A,B only these activities of the schedule (faults, keys, control,
#                 viewers; default all), to tell which one a growth follows
# On a seeded schedule the simulated micro and radios drop off and come back,
# send garbage and raise alarms, the front-panel buttons are pressed, control-port
# clients and browser viewers come and go. Every 10 s it samples the station's
# resident size, descriptors, threads and the allocator's figures, and checks that the station answers on
# its control port and draws (a screenshot through the panel's FIFO). At the end
# everyone leaves, the station is stopped with F12 and every settings file must
# be whole. It prints its figures, and exits 1 when a check failed.
# Not part of CI (it runs for minutes); the build in build/ is brought up to date.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:?usage: scripts/soak.sh MINUTES [ROOT]}"
root="${2:-$(mktemp -d /tmp/varno-soak.XXXXXX)}"
if [ -f "$here/build/build.ninja" ]; then
  cmake --build "$here/build" --target varno-sim
else
  bash "$here/scripts/build.sh" "$here/build"
fi
exec python3 - "$here/build/sim/varno-sim" "$root" "$minutes" "${SOAK_SEED:-1}" "${SOAK_ONLY:-faults,keys,control,viewers}" <<'PY'
import base64, os, random, re, select, socket, subprocess, sys, threading, time, urllib.parse

sim, root, minutes, seed = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
activities = set(sys.argv[5].split(","))
SAMPLE_S = 10
WARMUP_S = 300          # resident size is judged after the first five minutes
RSS_LIMIT_KB = 1024     # ... and must stay within this of its value then
PASSWORD = "varno"      # varno-sim's seeded pass word
rng = random.Random(seed)
failures = []
counts = {}
stop = threading.Event()


def count(what):
    counts[what] = counts.get(what, 0) + 1


def fail(why):
    print("FAIL: " + why, flush=True)
    failures.append(why)


def log_text():
    try:
        with open(root + "/sim/varno.log", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_log(pattern, seconds):
    end = time.time() + seconds
    while time.time() < end:
        m = re.search(pattern, log_text())
        if m:
            return m
        time.sleep(0.2)
    return None


def control_line(name, line):
    # The simulators' control FIFOs; a simulator not listening drops the line.
    try:
        fd = os.open(root + "/sim/" + name, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return
    try:
        os.write(fd, (line + "\n").encode())
    finally:
        os.close(fd)


panel_lock = threading.Lock()


def panel(command, seconds=20):
    # One panel command; its acknowledgement line in panel.log, or None.
    with panel_lock:
        logf = root + "/sim/panel.log"
        before = os.path.getsize(logf) if os.path.exists(logf) else 0
        with open(root + "/sim/panel", "w") as f:
            f.write(command + "\n")
        end = time.time() + seconds
        while time.time() < end:
            with open(logf, errors="replace") as f:
                f.seek(before)
                for line in f.read().splitlines():
                    if line.startswith(command):
                        return line
            time.sleep(0.05)
    return None


def proc_figures(pid):
    status = open("/proc/%d/status" % pid).read()
    rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
    threads = int(re.search(r"Threads:\s+(\d+)", status).group(1))
    fds = len(os.listdir("/proc/%d/fd" % pid))
    return rss, fds, threads


def descriptors(pid):
    # What each open descriptor is: a file's path, socket:[inode], pipe:[inode], ...
    found = {}
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            found[int(fd)] = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            pass
    return found


def kinds(fds):
    # Descriptors by kind: sockets, pipes and anonymous inodes by type, files by
    # path, and the simulators' serial ports by the device name they are linked
    # to ("port ttyAMA0"; "port no longer linked" for one dropped and replaced).
    ports = {}
    for name in os.listdir(root + "/dev"):
        try:
            ports[os.readlink(root + "/dev/" + name)] = "port " + name
        except OSError:
            pass
    out = {}
    for target in fds.values():
        if target.startswith("/dev/pts/"):
            kind = ports.get(target, "port no longer linked")
        else:
            kind = re.sub(r":\[\d+\]$", "", target)
        out[kind] = out.get(kind, 0) + 1
    return out


def descriptor_faults(at_start, now):
    # What is open now and was not at the start. A serial port is the station's
    # to open when its setup or band needs the device (a key press may do it),
    # so ports are judged on their own: a simulator holds one end of each, the
    # station at most one more; a port that is no longer linked is one the
    # station kept after its device went.
    faults = []
    ports = {k: n for k, n in now.items() if k.startswith("port ")}
    for kind, n in sorted(ports.items()):
        if kind == "port no longer linked":
            faults.append("%d descriptors of serial ports no longer there" % n)
        elif n > 2:
            faults.append("%s open %d times" % (kind, n))
    others = lambda figures: {k: n for k, n in figures.items() if not k.startswith("port ")}
    before, after = others(at_start), others(now)
    if sum(after.values()) > sum(before.values()):
        faults.append("descriptors %d at the end, %d at the start (serial ports aside): %s" % (
            sum(after.values()), sum(before.values()),
            ", ".join("%s %d -> %d" % (k, before.get(k, 0), after.get(k, 0))
                      for k in sorted(set(before) | set(after)) if before.get(k, 0) != after.get(k, 0))))
    return faults


def heap():
    # The allocator's figures from the panel's "heap" command, or "?".
    ack = panel("heap")
    return ack[len("heap ok "):] if ack and ack.startswith("heap ok ") else "?"


def anonymous_kb(pid):
    # The resident size that is the process's own memory, not pages of its
    # program and libraries read in as new paths run.
    return int(re.search(r"RssAnon:\s+(\d+)", open("/proc/%d/status" % pid).read()).group(1))


def ask(port, lines, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(lines.encode())
        s.shutdown(socket.SHUT_WR)
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return data.decode(errors="replace")
            data += chunk


def control_client(port, r, seconds):
    # A logger: polls meters and state, now and then switches stand-by, then
    # leaves with q, by closing, or by going silent until it is let go.
    count("control clients")
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
    except OSError:
        count("control clients turned away")
        return
    end = time.time() + seconds
    try:
        while time.time() < end and not stop.is_set():
            line = r.choice(["f", "l SWR", "l PWRFORWARD", "+l FAULT", "\\get_powerstat", "\\dump_state", "_",
                             "\\set_powerstat 2", "\\set_powerstat 4", "garbage\x01", "F 14200000"])
            s.sendall((line + "\n").encode())
            s.settimeout(5)
            s.recv(4096)
            time.sleep(r.uniform(0.1, 1.0))
        if r.random() < 0.5:
            s.sendall(b"q\n")
    except OSError:
        count("control clients closed by the station")
    finally:
        s.close()


def ws_frames(sock, seconds):
    # Reads and drops WebSocket frames for `seconds`; the number of bytes read.
    got = 0
    end = time.time() + seconds
    while time.time() < end and not stop.is_set():
        ready, _, _ = select.select([sock], [], [], 0.5)
        if ready:
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += len(chunk)
    return got


def viewer(port, r, seconds):
    # A browser: logs in, opens the panel's WebSocket, watches, leaves.
    count("viewers")
    try:
        body = "password=" + PASSWORD
        for attempt in range(20):
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body)).encode())
                reply = b""
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    reply += chunk
            m = re.search(rb"Set-Cookie: (varno_session=[0-9a-f]+)", reply)
            if m:
                break
            time.sleep(0.5)
        else:
            fail("a viewer could not log in")
            return
        key = base64.b64encode(os.urandom(16)).decode()
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1\r\nCookie: %s\r\n\r\n"
                   % (key, m.group(1).decode())).encode())
        head = s.recv(4096)
        if b" 101 " not in head.split(b"\r\n")[0]:
            count("viewers refused")
            s.close()
            return
        got = ws_frames(s, seconds)
        counts["viewer bytes"] = counts.get("viewer bytes", 0) + got
        if r.random() < 0.5:
            s.sendall(bytes([0x88, 0x80]) + os.urandom(4))  # a close frame, masked
        s.close()
    except OSError as e:
        count("viewers cut off (%s)" % e.__class__.__name__)


# Faults: (simulator, line that starts it, line that ends it or None).
FAULTS = [
    ("amp", "drop", "back"), ("amp", "silent", "normal"), ("amp", "garbage", "normal"),
    ("amp", "badcrc", "normal"), ("amp", "noterm", "normal"), ("amp", "highswr 1", "highswr 0"),
    ("amp", "prot 1", "prot 0"), ("amp", "temp 78 85", "temp auto"), ("amp", "reset", None),
    ("amp", "carrier 60 1.8", "carrier 0"),
    ("extio", "drop", "back"), ("extio", "garbage", "normal"), ("extio", "silent", "normal"),
    ("extio", "tx 40", "rx"), ("extio", "freq 7100000", "freq 14070000"),
    ("ft817", "drop", "back"), ("ft817", "nonbcd", "normal"), ("ft817", "silent", "normal"),
    ("catport", "drop", "back"), ("catport", "send FA00014070000;", None),
]


def schedule(control_port, web_port, seconds):
    # The seeded schedule: each second a few chances of a fault, a key press,
    # a control client or a viewer; every fault is ended a few seconds later.
    pending = []  # (time, simulator, line)
    workers = []
    start = time.time()
    tick = 0
    while tick < seconds and not stop.is_set():
        now = start + tick
        time.sleep(max(0, now - time.time()))
        for due in [p for p in pending if p[0] <= tick]:
            control_line(due[1], due[2])
            pending.remove(due)
        # Every draw is made whatever is switched off, so that a run of some
        # activities sees them at the times of the full schedule.
        if rng.random() < 0.08 and "faults" in activities:
            name, begin, end = rng.choice(FAULTS)
            control_line(name, begin)
            count("faults")
            if end:
                pending.append((tick + rng.randint(2, 12), name, end))
        if rng.random() < 0.10 and "keys" in activities:
            n = rng.randint(1, 6)
            if panel("press %d" % n) is None:
                fail("press %d was not acknowledged" % n)
            count("key presses")
        if rng.random() < 0.05 and "control" in activities:
            w = threading.Thread(target=control_client,
                                 args=(control_port, random.Random(rng.random()), rng.uniform(2, 60)))
            w.start()
            workers.append(w)
        if rng.random() < 0.03 and "viewers" in activities:
            w = threading.Thread(target=viewer, args=(web_port, random.Random(rng.random()), rng.uniform(5, 90)))
            w.start()
            workers.append(w)
        tick += 1
    for _, name, line in pending:
        control_line(name, line)
    return workers


def whole_settings():
    # Every settings file whole: no temporary file of an unfinished write left,
    # no empty file, each text line ended.
    bad = []
    setdir = root + "/opt/set"
    for name in sorted(os.listdir(setdir)):
        path = os.path.join(setdir, name)
        if not os.path.isfile(path):
            continue
        data = open(path, "rb").read()
        if re.search(r"\.[A-Za-z0-9]{6}$", name) and os.path.exists(path[:-7]):
            bad.append(name + " (a temporary file left)")
        elif not data:
            bad.append(name + " (empty)")
        elif name.endswith(".txt") and not data.endswith(b"\n"):
            bad.append(name + " (ends inside a line)")
    return bad


os.makedirs(root + "/opt/set", exist_ok=True)
with open(root + "/opt/set/control.txt", "w") as f:
    f.write("ControlPort: 0\n")
with open(root + "/opt/set/web.txt", "w") as f:
    f.write("Port: 0\nAddress: 127.0.0.1\n")
out = open(root + "/soak-stdout.log", "w")
station = subprocess.Popen([sim, "--root", root], stdout=out, stderr=subprocess.STDOUT)
print("soak: %g minutes, seed %d, %s, root %s, station pid %d"
      % (minutes, seed, ",".join(sorted(activities)), root, station.pid), flush=True)
m = wait_log(r"Control port listening on 127\.0\.0\.1:(\d+)", 120)
w = wait_log(r"Browser panel on http://127\.0\.0\.1:(\d+)", 120)
if not m or not w or not wait_log(r"Timer thread started", 120):
    station.kill()
    print("FAIL: the station did not start (see %s/sim/varno.log)" % root)
    sys.exit(1)
control_port, web_port = int(m.group(1)), int(w.group(1))
time.sleep(5)
rss0, fds0, threads0 = proc_figures(station.pid)
open_at_start = kinds(descriptors(station.pid))
print("start: resident %d kB, %d descriptors, %d threads; heap %s" % (rss0, fds0, threads0, heap()), flush=True)

samples = []


def sampler():
    t0 = time.time()
    n = 0
    while not stop.wait(SAMPLE_S):
        n += 1
        if station.poll() is not None:
            fail("the station ended (status %s)" % station.returncode)
            stop.set()
            return
        rss, fds, threads = proc_figures(station.pid)
        t = time.time() - t0
        samples.append((t, rss, fds, threads))
        try:
            answer = ask(control_port, "f\n")
            if not re.fullmatch(r"\d+\n", answer):
                fail("at %.0f s the control port answered %r" % (t, answer))
        except OSError as e:
            fail("at %.0f s the control port did not answer: %s" % (t, e))
        snap = "%s/soak-%d.png" % (root, n % 2)
        if os.path.exists(snap):
            os.remove(snap)
        ack = panel("snap " + snap)
        if not ack or not ack.endswith("ok") or not os.path.exists(snap) or os.path.getsize(snap) == 0:
            fail("at %.0f s the station drew no screen (%s)" % (t, ack))
        print("%6.0f s  resident %6d kB (anonymous %6d kB)  descriptors %3d  threads %3d  heap %s"
              % (t, rss, anonymous_kb(station.pid), fds, threads, heap()), flush=True)


sampling = threading.Thread(target=sampler)
sampling.start()
workers = schedule(control_port, web_port, int(minutes * 60))
stop.set()
for w in workers:
    w.join()
sampling.join()

# Everyone has left: descriptors and threads back to where they started.
settled = None
for _ in range(30):
    time.sleep(1)
    if station.poll() is not None:
        break
    settled = proc_figures(station.pid)
    if not descriptor_faults(open_at_start, kinds(descriptors(station.pid))) and settled[2] <= threads0:
        break
if settled:
    print("end:   resident %d kB, %d descriptors, %d threads; heap %s" % (settled + (heap(),)), flush=True)
    open_at_end = kinds(descriptors(station.pid))
    held = lambda figures: ", ".join("%s %d" % (k[5:], n) for k, n in sorted(figures.items()) if k.startswith("port "))
    print("serial ports open (the simulator's end counts one): at the start %s; at the end %s"
          % (held(open_at_start), held(open_at_end)))
    for why in descriptor_faults(open_at_start, open_at_end):
        fail(why)
    if settled[2] > threads0:
        fail("threads %d at the end, %d at the start" % (settled[2], threads0))

after = [s for s in samples if s[0] >= WARMUP_S]
if after:
    base = after[0][1]
    top = max(s[1] for s in after)
    print("resident size after %d s: %d kB, at most %d kB (+%d kB)" % (WARMUP_S, base, top, top - base))
    if top - base > RSS_LIMIT_KB:
        fail("resident size rose %d kB after the first %d s" % (top - base, WARMUP_S))
if samples:
    print("resident size over the run: %d to %d kB" % (min(s[1] for s in samples), max(s[1] for s in samples)))

if station.poll() is None:
    if panel("key F12") is None:
        fail("F12 was not acknowledged")
    try:
        status = station.wait(60)
        if status != 0:
            fail("the station ended with status %d after F12" % status)
    except subprocess.TimeoutExpired:
        station.kill()
        fail("the station did not stop within 60 s of F12")
for bad in whole_settings():
    fail("settings file " + bad)
for k in sorted(counts):
    print("%s: %d" % (k, counts[k]))
print("soak %s: %d checks failed; logs in %s/sim/" % ("passed" if not failures else "FAILED", len(failures), root))
sys.exit(1 if failures else 0)
PY
