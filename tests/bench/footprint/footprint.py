#!/usr/bin/env python3
"""Footprint of the sayloom program, measured by hand (never a test):

  memory    PSS (/proc/PID/smaps_rollup) of the program and every process it
            spawned, idle with no window, with the settings window, and with
            all five windows built (onboarding, settings, the recording
            popup, the toast after a dictation that could only go to the
            clipboard, the selection heads-up offered for another program's
            selected text); against a minimal WebKitGTK program showing one
            small page, in the same run (for the five windows, running
            alongside them and read right after them);
  start-up  exec to the end of set-up ("selection watcher started", the last
            thread set-up starts), median of several runs, against the
            minimal program's start (a plain GTK window and one web page);
  idle      wake-ups per second per thread with no window open (voluntary and
            involuntary context switches from /proc/PID/task/*/status);
  popup     the first press of the dictation hotkey in a fresh run to the
            recording popup painted on the screen, and the stop press of the
            run's first and of a later dictation to the popup's processing
            view on the screen, idle and with a busy loop on every processor,
            with the steps in between (first_paint.py).

FOOTPRINT_ONLY=popup measures the popup alone.

Run under a desktop of its own (display, window manager, session bus,
keyring, accessibility bus):  bash tests/bench/footprint/footprint.sh <build dir>
Every process here runs without the GTK accessibility bridge (NO_AT_BRIDGE=1,
as on a desktop without assistive technology), but the entry helper, whose
text the selection watcher reads, and one idle start with the environment of
a plain X session (the bridge on), which also lists the GL libraries mapped.
"""
import atexit
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import json
import shutil

import first_paint
import surroundings

SAYLOOM = sys.argv[1]
MINIMAL = sys.argv[2]
ENTRY_HELPER = sys.argv[3]
RUNS = int(os.environ.get("FOOTPRINT_RUNS", "5"))
SETTLE = float(os.environ.get("FOOTPRINT_SETTLE", "5"))
MARKER = "selection watcher started"
# A token the program keeps; only the benchmark's own backend ever sees it.
TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJmb290cHJpbnQifQ.Zm9vdHByaW50"
os.environ["NO_AT_BRIDGE"] = "1"


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def children_map():
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        stat = read(f"/proc/{d}/stat")
        if not stat:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(d))
    return kids


def tree(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def rollup(pid):
    """kB of Pss, Rss and Private (Private_Clean + Private_Dirty)."""
    out = {"Pss": 0, "Rss": 0, "Private": 0}
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
        key, _, rest = line.partition(":")
        if key in ("Pss", "Rss"):
            out[key] = int(rest.split()[0])
        elif key in ("Private_Clean", "Private_Dirty"):
            out["Private"] += int(rest.split()[0])
    return out


def comm(pid):
    return read(f"/proc/{pid}/comm").strip()


def print_pss(title, pid):
    # PSS shares the pages of shared libraries among every process mapping
    # them, so it moves with whatever else runs; private memory does not.
    rows = [(p, comm(p), rollup(p)) for p in tree(pid)]
    total = sum(r[2]["Pss"] for r in rows)
    private = sum(r[2]["Private"] for r in rows)
    print(f"  {title}: {total / 1024:.1f} MB PSS ({private / 1024:.1f} MB private) in {len(rows)} process(es)")
    for p, name, kb in rows:
        print(f"      {name:<20} pid {p:<7} PSS {kb['Pss'] / 1024:6.1f} MB  private {kb['Private'] / 1024:6.1f} MB"
              f"  RSS {kb['Rss'] / 1024:6.1f} MB")
    return total


def switches(pid):
    out = {}
    for p in tree(pid):
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tasks:
            status = read(f"/proc/{p}/task/{t}/status")
            n = 0
            for line in status.splitlines():
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    n += int(line.split()[1])
            out[(p, int(t))] = (f"{comm(p)}/{read(f'/proc/{p}/task/{t}/comm').strip()}", n)
    return out


class Sandbox:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="sayloom-footprint-")
        for d in ("cfg", "data", "home", "run", "state"):
            os.makedirs(os.path.join(self.root, d))
        os.chmod(os.path.join(self.root, "run"), 0o700)
        self.caches = 0
        self.log = os.path.join(self.root, "cfg", "Sayloom", "handler.log")
        self.config = os.path.join(self.root, "cfg", "Sayloom", "config.json")
        self.script = os.path.join(self.root, "page.js")
        self.page_script("")

    def page_script(self, js):
        with open(self.script, "w") as f:
            f.write(js)

    def cache(self):
        folder = os.path.join(self.root, f"cache-{self.caches}")
        os.makedirs(folder, exist_ok=True)
        return folder

    def new_cache(self):
        """Later starts get an empty cache folder: among others, the web
        process's graphics library keeps its compiled shaders there."""
        self.caches += 1

    def env(self, plain=False, **extra):
        """The sandbox's environment; `plain` as a shell in an ordinary X
        session has it: with the accessibility bridge and no GDK switches."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("SAYLOOM_", "XDG_")) and k != "HOME"
               and not (plain and k in ("NO_AT_BRIDGE", "GDK_GL", "GDK_DEBUG"))}
        # The cache too: without XDG_CACHE_HOME the graphics library takes
        # the account's home folder from the password database, not HOME.
        env.update(XDG_CONFIG_HOME=f"{self.root}/cfg", XDG_DATA_HOME=f"{self.root}/data",
                   XDG_CACHE_HOME=self.cache(), XDG_STATE_HOME=f"{self.root}/state",
                   XDG_RUNTIME_DIR=f"{self.root}/run", HOME=f"{self.root}/home",
                   SAYLOOM_TEST_PAGE_SCRIPT=self.script, **extra)
        return env

    def count(self, needle):
        return read(self.log).count(needle)

    def start(self, plain=False, **extra_env):
        return subprocess.Popen([SAYLOOM], env=self.env(plain, **extra_env), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def wait_for(self, needle, before, limit=60, required=True):
        """True once the log holds more than `before` lines with `needle`;
        False after `limit` seconds, unless `required` (then it gives up)."""
        end = time.time() + limit
        while self.count(needle) <= before:
            if time.time() > end:
                if required:
                    raise SystemExit(f"timed out waiting for {needle!r}")
                return False
            time.sleep(0.005)
        return True

    def set_config(self, **values):
        config = json.loads(read(self.config))
        config.update(values)
        with open(self.config, "w") as f:
            json.dump(config, f, indent=2)

    def set_onboarding_done(self, done):
        self.set_config(has_completed_onboarding=done)


def alive(pid):
    stat = read(f"/proc/{pid}/stat")
    return bool(stat) and stat[stat.rindex(")") + 2] != "Z"


def stop(proc, limit=30):
    # The whole session: the program and the web engine's processes, and
    # any of its processes that left the session; then until they are gone.
    pids = tree(proc.pid)
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    for p in pids[1:]:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait()
    end = time.time() + limit
    while any(alive(p) for p in pids[1:]) and time.time() < end:
        time.sleep(0.05)
    time.sleep(0.3)


def start_sayloom(box, plain=False):
    before = box.count(MARKER)
    t0 = time.time()
    proc = box.start(plain)
    box.wait_for(MARKER, before)
    return proc, (time.time() - t0) * 1000


def start_until(box, marker):
    """Starts the program and waits for one more `marker` line in its log,
    then for the processes to settle."""
    before = box.count(marker)
    started = start_sayloom(box)
    box.wait_for(marker, before)
    time.sleep(SETTLE)
    return started


def minimal(args):
    t0 = time.time() * 1000
    proc = subprocess.Popen([MINIMAL] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True, start_new_session=True)
    line = proc.stdout.readline().split()
    return proc, float(line[1]) - t0


def sign_in(box):
    """The sign-in link handed to the running program, as the desktop hands
    it over (a second start with the link)."""
    link = f"sayloom://auth?token={TOKEN}"
    subprocess.run([SAYLOOM, link], env=box.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120, check=False)


def built(box, mark):
    """The windows whose page reported "ready" in the log after `mark`."""
    return sorted({line.split("page-test ")[1].split(":")[0]
                   for line in read(box.log)[mark:].splitlines() if "page-test " in line and ": ready" in line})


def why_not(box, mark, words):
    lines = [line for line in read(box.log)[mark:].splitlines() if any(w in line for w in words)]
    return "\n".join("      " + line for line in lines[-6:]) or "      (nothing in the log)"


def every_window(box):
    """All five windows built, then the memory. Onboarding opens settings
    once the program is signed in, then records 1.5 s from a sine-tone
    microphone; the backend's sentence cannot be pasted into a program window,
    so it goes to the clipboard and the toast shows. Then another program's
    entry with its text selected gets the focus, and the selection watcher
    offers the heads-up window."""
    box.set_onboarding_done(False)
    box.page_script("""
      const T = window.__sayloomTest;
      T.report("ready " + location.pathname);
      if (location.pathname === "/onboarding.html") {
        sayloom.listen("paste-done", (e) => T.report("paste-done " + JSON.stringify(e.payload)));
        sayloom.listen("transcribe-error", (e) => T.report("transcribe-error " + JSON.stringify(e.payload)));
        let asked = false;
        sayloom.listen("account-changed", async () => {
          if (asked) return;
          asked = true;
          await sayloom.invoke("cmd_open_settings");
          try { await sayloom.invoke("cmd_start_recording"); } catch (e) { T.report("start " + JSON.stringify(e)); }
          await new Promise((r) => setTimeout(r, 1500));
          try { await sayloom.invoke("cmd_stop_recording"); } catch (e) { T.report("stop " + JSON.stringify(e)); }
          T.report("all-asked");
        });
      }
    """)
    with surroundings.Backend() as backend, surroundings.Microphone() as mic:
        box.set_config(backend_url=backend.url, preset="fast", selection_auto_popup=True)
        mark = len(read(box.log))
        before = {n: box.count(n) for n in ("page-test onboarding: ready", "page-test toast: ready",
                                            "page-test selection-hud: ready")}
        proc = box.start(PULSE_SERVER=mic.server)
        try:
            box.wait_for("page-test onboarding: ready", before["page-test onboarding: ready"], 120)
            sign_in(box)
            done = ("page-test onboarding: paste-done", "page-test onboarding: transcribe-error")
            if not box.wait_for("page-test toast: ready", before["page-test toast: ready"], 120, required=False):
                print(f"  no toast: the dictation ended as\n{why_not(box, mark, done + ('paste', 'signed in'))}")
                print(f"      backend saw {backend.seen()}")
            else:
                print(f"  dictation: {why_not(box, mark, ('page-test onboarding: paste-done',)).strip()}")
            with surroundings.Entry(ENTRY_HELPER, box.root) as entry:
                if not entry.ready.wait(120):
                    print("  the entry helper never had the focus")
                elif not box.wait_for("page-test selection-hud: ready", before["page-test selection-hud: ready"], 120, required=False):
                    print(f"  no selection heads-up:\n{why_not(box, mark, ('selection-watch',))}")
                # The reference runs alongside and is read right after: the
                # shares of libraries that other programs map too then come
                # out alike for both (they move a lot on a busy machine).
                ref_proc, _ = minimal([])
                time.sleep(SETTLE)
                shown = built(box, mark)
                every = print_pss(f"sayloom, windows built {shown}", proc.pid)
                beside = print_pss("minimal web page, alongside", ref_proc.pid)
                stop(ref_proc)
        finally:
            stop(proc)
    return every, shown, beside


def press_to_popup(box):
    """The first popup of a fresh run, and the popup's switch to its
    processing view at the stop of the run's first dictation and of a later
    one, idle and under load; each with an empty cache folder (a first start,
    as in a test's fresh home: the web process compiles its shaders afresh)
    and with the cache the run before left (a desktop's later starts). The
    medians of the runs, and each step's median. The backend takes its time
    over each transcription, so the processing view stays on the screen
    while it is looked for."""
    box.set_onboarding_done(True)
    box.page_script("""
      window.__sayloomTest.report("ready " + location.pathname);
      if (location.pathname === "/popup.html") {
        sayloom.listen("recording-stopped", () => window.__sayloomTest.report("stopped"));
      }
    """)
    results = {}
    with surroundings.Backend(transcribe_delay=2.5) as backend, surroundings.Microphone() as mic:
        box.set_config(backend_url=backend.url, preset="fast")
        for cache in ("empty", "kept"):
            for load, hogs in (("idle", 0), ("busy loop per cpu", os.cpu_count())):
                runs = []
                for _ in range(RUNS):
                    if cache == "empty":
                        box.new_cache()

                    def start():
                        before = box.count(MARKER)
                        proc = box.start(PULSE_SERVER=mic.server)
                        box.wait_for(MARKER, before)
                        sign_in(box)  # kept in the keyring: the same token again after the first run
                        return proc
                    if hogs:
                        with first_paint.Hogs(hogs):
                            runs.append(first_paint.measure(box, start, stop, lambda: read(box.log)))
                    else:
                        runs.append(first_paint.measure(box, start, stop, lambda: read(box.log)))
                label = f"{load}, cache {cache}"
                print(f"  {label} (load average {os.getloadavg()[0]:.1f}), ms after the press (stop: after the"
                      f" stop press), median of {len(runs)}:")
                medians = {}
                for step in runs[0]:
                    seen = [r[step] for r in runs if r[step] is not None]
                    medians[step] = statistics.median(seen) if seen else None
                    median = f"{medians[step]:7.0f}" if seen else "    n/a"
                    print(f"      {step + ':':<36} {median}  runs"
                          f" {[None if r[step] is None else round(r[step]) for r in runs]}")
                results[label] = {"press to popup": medians["red dot on screen"],
                                  "first stop to processing": medians["first stop: processing on screen"],
                                  "later stop to processing": medians["later stop: processing on screen"]}
    return results


def print_popup(popup):
    for label, times in popup.items():
        for what, ms in times.items():
            target = "  (target < 1000 ms)" if what == "press to popup" and label == "idle, cache kept" else ""
            print(f"  {what:<25} {'n/a' if ms is None else f'{ms:6.0f} ms'}  {label}{target}")


def main():
    print(f"load average at start: {os.getloadavg()}, {os.cpu_count()} cpus")
    box = Sandbox()
    atexit.register(shutil.rmtree, box.root, True)
    # First start writes the defaults; then onboarding counts as done.
    proc, _ = start_sayloom(box)
    stop(proc)
    box.set_onboarding_done(True)
    if os.environ.get("FOOTPRINT_ONLY") == "popup":
        print("press to first painted popup, stop to processing view")
        popup = press_to_popup(box)
        print("summary")
        print_popup(popup)
        print(f"load average at end: {os.getloadavg()}")
        return

    print("start-up (exec to end of set-up, ms), median of", RUNS)
    for label, start in (("sayloom, no window", lambda: start_sayloom(box)),
                         ("minimal GTK window", lambda: minimal(["--no-web"])),
                         ("minimal web page", lambda: minimal([]))):
        times = []
        for _ in range(RUNS):
            proc, ms = start()
            times.append(ms)
            stop(proc)
        print(f"  {label + ':':<24} {statistics.median(times):7.1f}  runs {[round(t) for t in times]}")

    print("memory (settled", SETTLE, "s)")
    proc, _ = start_sayloom(box)
    time.sleep(SETTLE)
    idle = print_pss("sayloom, no window", proc.pid)

    print("idle wake-ups per second per thread over 10 s, no window")
    a = switches(proc.pid)
    time.sleep(10)
    b = switches(proc.pid)
    for key in sorted(b, key=lambda k: -(b[k][1] - a.get(k, (None, 0))[1])):
        rate = (b[key][1] - a.get(key, (None, 0))[1]) / 10
        print(f"      {b[key][0]:<40} tid {key[1]:<7} {rate:6.1f}/s")
    stop(proc)

    # As started from a shell in a plain X session: no accessibility opt-out.
    proc, _ = start_sayloom(box, plain=True)
    time.sleep(SETTLE)
    plain_idle = print_pss("sayloom, no window, plain session", proc.pid)
    gl = [lib for lib in ("libLLVM", "libGLX", "_dri.so", "libEGL")
          if lib in read(f"/proc/{proc.pid}/maps")]
    print(f"      GL libraries mapped: {', '.join(gl) if gl else 'none'}")
    stop(proc)

    ref_proc, _ = minimal([])
    time.sleep(SETTLE)
    ref = print_pss("minimal web page", ref_proc.pid)
    stop(ref_proc)

    # Settings only: onboarding opens the settings window and then closes itself.
    box.set_onboarding_done(False)
    box.page_script("""
      const T = window.__sayloomTest;
      T.report("ready " + location.pathname);
      if (location.pathname === "/onboarding.html") (async () => {
        await sayloom.invoke("cmd_open_settings");
        await sayloom.invoke("cmd_mark_onboarding_done");
      })();
    """)
    proc, _ = start_until(box, "page-test settings: ready")
    settings = print_pss("sayloom, settings window", proc.pid)
    stop(proc)

    every, shown, beside = every_window(box)

    print("press to first painted popup (a fresh run's first dictation), stop to processing view")
    popup = press_to_popup(box)

    print("summary (PSS)")
    print(f"  no window        {idle / 1024:6.1f} MB  (target <= 30 MB)")
    print(f"  no window, plain {plain_idle / 1024:6.1f} MB  (target <= 30 MB; a shell's environment)")
    print(f"  settings window  {settings / 1024:6.1f} MB  = {settings / ref:.2f} x minimal page")
    print(f"  windows built    {every / 1024:6.1f} MB  = {every / beside:.2f} x minimal page alongside "
          f"(target <= 1.3 x; {every / ref:.2f} x the one measured alone), {len(shown)} of 5: {' '.join(shown)}")
    print(f"  minimal page     {ref / 1024:6.1f} MB alone, {beside / 1024:.1f} MB alongside the five windows")
    print_popup(popup)
    print(f"load average at end: {os.getloadavg()}")


main()
