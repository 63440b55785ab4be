#!/usr/bin/env python3
"""Footprint of the sayloom program, measured by hand (never a test):

  memory    PSS (/proc/PID/smaps_rollup) of the program and every process it
            spawned, idle with no window, with the settings window, and with
            every window the script can open; against a minimal WebKitGTK
            program showing one small page, in the same run;
  start-up  exec to the end of set-up ("selection watcher started", the last
            thread set-up starts), median of several runs, against the
            minimal program's start (a plain GTK window and one web page);
  idle      wake-ups per second per thread with no window open (voluntary and
            involuntary context switches from /proc/PID/task/*/status).

Run under a display and bus of its own:  bash tests/bench/footprint/footprint.sh <build dir>
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import json

SAYLOOM = sys.argv[1]
MINIMAL = sys.argv[2]
RUNS = int(os.environ.get("FOOTPRINT_RUNS", "5"))
SETTLE = float(os.environ.get("FOOTPRINT_SETTLE", "5"))
MARKER = "selection watcher started"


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
        for d in ("cfg", "data", "home", "run"):
            os.makedirs(os.path.join(self.root, d))
        os.chmod(os.path.join(self.root, "run"), 0o700)
        self.log = os.path.join(self.root, "cfg", "Sayloom", "handler.log")
        self.config = os.path.join(self.root, "cfg", "Sayloom", "config.json")
        self.script = os.path.join(self.root, "page.js")
        self.page_script("")

    def page_script(self, js):
        with open(self.script, "w") as f:
            f.write(js)

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("SAYLOOM_", "XDG_")) and k != "HOME"}
        env.update(XDG_CONFIG_HOME=f"{self.root}/cfg", XDG_DATA_HOME=f"{self.root}/data",
                   XDG_RUNTIME_DIR=f"{self.root}/run", HOME=f"{self.root}/home",
                   SAYLOOM_TEST_PAGE_SCRIPT=self.script)
        return env

    def count(self, needle):
        return read(self.log).count(needle)

    def start(self):
        return subprocess.Popen([SAYLOOM], env=self.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def wait_for(self, needle, before, limit=60):
        end = time.time() + limit
        while self.count(needle) <= before:
            if time.time() > end:
                raise SystemExit(f"timed out waiting for {needle!r}")
            time.sleep(0.005)

    def set_onboarding_done(self, done):
        config = json.loads(read(self.config))
        config["has_completed_onboarding"] = done
        with open(self.config, "w") as f:
            json.dump(config, f, indent=2)


def stop(proc):
    # The whole session: the program and the web engine's processes.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()
    time.sleep(0.3)


def start_sayloom(box):
    before = box.count(MARKER)
    t0 = time.time()
    proc = box.start()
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


def main():
    print(f"load average at start: {os.getloadavg()}, {os.cpu_count()} cpus")
    box = Sandbox()
    # First start writes the defaults; then onboarding counts as done.
    proc, _ = start_sayloom(box)
    stop(proc)
    box.set_onboarding_done(True)

    print("start-up (exec to end of set-up, ms), median of", RUNS)
    times = []
    for _ in range(RUNS):
        proc, ms = start_sayloom(box)
        times.append(ms)
        stop(proc)
    print(f"  sayloom, no window:      {statistics.median(times):7.1f}  runs {[round(t) for t in times]}")
    for label, args in (("minimal GTK window", ["--no-web"]), ("minimal web page", [])):
        times = []
        for _ in range(RUNS):
            proc, ms = minimal(args)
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

    # Every window the script can reach: onboarding, settings, the recording
    # popup (a recording started and stopped with no sound server) and the
    # toast, if the failed transcription shows one.
    box.set_onboarding_done(False)
    box.page_script("""
      const T = window.__sayloomTest;
      T.report("ready " + location.pathname);
      if (location.pathname === "/onboarding.html") (async () => {
        await sayloom.invoke("cmd_open_settings");
        try { await sayloom.invoke("cmd_start_recording"); } catch (e) { T.report("start " + JSON.stringify(e)); }
        await new Promise((r) => setTimeout(r, 1500));
        try { await sayloom.invoke("cmd_stop_recording"); } catch (e) { T.report("stop " + JSON.stringify(e)); }
        T.report("all-asked");
      })();
    """)
    mark = len(read(box.log))
    proc, _ = start_until(box, "all-asked")
    shown = sorted({line.split("page-test ")[1].split(":")[0]
                    for line in read(box.log)[mark:].splitlines() if "page-test " in line and ": ready" in line})
    every = print_pss(f"sayloom, windows built {shown}", proc.pid)
    stop(proc)

    print("summary (PSS)")
    print(f"  no window        {idle / 1024:6.1f} MB  (target <= 30 MB)")
    print(f"  settings window  {settings / 1024:6.1f} MB  = {settings / ref:.2f} x minimal page")
    print(f"  windows built    {every / 1024:6.1f} MB  = {every / ref:.2f} x minimal page (target <= 1.3 x)")
    print(f"  minimal page     {ref / 1024:6.1f} MB")
    print(f"load average at end: {os.getloadavg()}")


main()
