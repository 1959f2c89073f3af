#!/usr/bin/env python3
"""Kolvex against find, cp, rsync and rclone, on the same trees, in one run.

Started by bench/run.sh, which installs the peers and builds the programs first; see
`bench/run.sh --help`. Every timed run starts on a freshly made tree (made outside the timing),
commands of one row take turns run by run so that machine noise hits them alike, and after
every run the tree left behind is compared with the one its find counterpart left.
"""

import argparse
import datetime
import hashlib
import os
import platform
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import time

# ---------------------------------------------------------------------------------------------
# Command line

ALL_ROWS = ["delete", "move", "copy", "xfs", "walk", "window", "engine", "deep"]
DEFAULT_ROWS = ["delete", "move", "copy", "xfs", "walk", "window", "engine", "deep"]

TARGETS = {
    "delete": "≤ 1.05 at 1M, ≤ 1.1 at 100k vs find -delete",
    "move": "≤ 1.2 vs find -delete; ahead of every move peer",
    "copy": "≤ 1.0 vs cp -a --parents",
    "xfs": "≤ 1.0 vs rclone move",
    "walk": "≤ 1.05 at 1M, ≤ 1.1 at 100k vs find",
    "window": "≤ 1.1 vs headless",
    "engine": "(what the program adds to the sweep)",
    "deep": "≤ 3 vs find -delete",
}

TITLES = {
    "delete": "delete older than 30 days",
    "move": "move, same file system",
    "copy": "copy",
    "xfs": "move to another file system",
    "walk": "nothing selected (walk only)",
    "window": "delete, window on Xvfb vs headless (and vs Qt offscreen)",
    "engine": "delete, program vs the engine alone",
    "deep": "delete in a chain of nested folders (80,000 by default, --depth)",
}


def parse_args():
    p = argparse.ArgumentParser(prog="bench/run.sh", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--files", default="100000",
                   help="tree size(s), comma-separated, e.g. 100000,1000000 (default 100000)")
    p.add_argument("--files-per-folder", type=int, default=100,
                   help="files per folder (default 100: 100,000 files in 1,000 folders)")
    p.add_argument("--runs", type=int, default=5, help="timed runs per command (default 5)")
    p.add_argument("--depth", type=int, default=80000,
                   help="folders nested in one another for the 'deep' row, each with an old "
                   "and a new file (default 80000); the row is run at the first size only")
    p.add_argument("--rows", default=",".join(DEFAULT_ROWS),
                   help="rows to run, from: " + ",".join(ALL_ROWS) +
                   " (default all)")
    p.add_argument("--kolvex", required=True, help="the program under test")
    p.add_argument("--label", default="kolvex", help="name of the program in the tables")
    p.add_argument("--engine-driver", default="",
                   help="the engine alone (engine_driver), for the 'engine' row")
    p.add_argument("--gen", required=True, help="the tree generator (gen_tree)")
    p.add_argument("--measure", required=True, help="the runner that times one command")
    p.add_argument("--workdir", default="/tmp/kolvex-bench",
                   help="the benchmark's folder (default /tmp/kolvex-bench)")
    p.add_argument("--fs", choices=["loop", "host"], default="loop",
                   help="where the trees live: 'loop' (default), an ext4 file system of the "
                   "benchmark's own in an image under --workdir, mounted with the defaults; "
                   "'host', --workdir itself, with whatever options its mount has")
    p.add_argument("--state", choices=["synced", "cached"], default="",
                   help="'synced': each fresh tree is written to disk before its run, as old "
                   "files are (default with --fs loop); 'cached': it is left in the page cache "
                   "(default with --fs host, where a mount with online discard makes freeing "
                   "written blocks cost a disk request per file)")
    p.add_argument("--otherfs", default="/dev/shm/kolvex-bench",
                   help="destination on another file system (default /dev/shm/kolvex-bench)")
    p.add_argument("--results", default="", help="write the report here (bench/RESULTS.md)")
    p.add_argument("--command", default="", help="the command line to record in the report")
    p.add_argument("--revision", default="unknown", help="the source revision measured")
    p.add_argument("--timeout", type=float, default=0,
                   help="seconds before a run counts as hung (default: 60 + 200 µs per file)")
    p.add_argument("--strace", action="store_true",
                   help="instead of timing, count system calls of one run per command "
                   "(strace -c -f)")
    a = p.parse_args()
    a.sizes = [int(x.replace("_", "")) for x in a.files.split(",") if x]
    a.rowlist = [r for r in a.rows.split(",") if r]
    for r in a.rowlist:
        if r not in ALL_ROWS:
            p.error("unknown row " + r)
    if a.runs < 1:
        p.error("--runs must be at least 1")
    return a


# ---------------------------------------------------------------------------------------------
# Small helpers

def say(*parts):
    print(*parts, flush=True)


def fail(msg):
    print("\n*** BENCHMARK FAILURE: " + msg + "\n", file=sys.stderr, flush=True)
    sys.exit(1)


def run_quiet(argv, **kw):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if r.returncode != 0:
        fail("command failed (%d): %s\n%s" % (r.returncode, " ".join(argv), r.stdout[-2000:]))
    return r.stdout


def rmtree(path):
    if os.path.lexists(path):
        subprocess.run(["rm", "-rf", "--", path], check=True)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "?"


def mount_of(path):
    """(type, options) of the mount that holds path: the longest matching mount point."""
    path = os.path.realpath(path)
    best, found = "", ("?", "?")
    try:
        with open("/proc/mounts") as f:
            for line in f:
                parts = line.split()
                mp = parts[1].replace("\\040", " ")
                if (path == mp or path.startswith(mp.rstrip("/") + "/")) and len(mp) >= len(best):
                    best, found = mp, (parts[2], parts[3])
    except OSError:
        pass
    return found


def busy_processes():
    # Heavy processes that were running beside the benchmark (noise), by name.
    names = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if fields[0] == "R":
                with open("/proc/%s/comm" % pid) as f:
                    n = f.read().strip()
                names[n] = names.get(n, 0) + 1
        except (OSError, IndexError):
            pass
    return names


# ---------------------------------------------------------------------------------------------
# Cutoff: the local midnight that starts day (today - days + 1), as Kolvex computes it.

def cutoff(days):
    d = datetime.date.today() - datetime.timedelta(days=abs(days) - 1)
    midnight = datetime.datetime.combine(d, datetime.time(0, 0, 0))
    find_text = midnight.strftime("%Y-%m-%d 00:00:00")
    try:
        rclone_text = midnight.astimezone().isoformat()  # absolute local time, with its offset
    except (OverflowError, OSError, ValueError):
        rclone_text = midnight.isoformat()
    return find_text, rclone_text


# ---------------------------------------------------------------------------------------------
# Trees

class Trees:
    def __init__(self, args, files):
        self.args = args
        self.files = files
        self.folders = max(1, files // args.files_per_folder)
        self.work = os.path.join(args.treedir, "w")
        self.src = os.path.join(self.work, "src")
        # The other file system is reached through a link in the work folder, so that both
        # destinations are short paths of the same shape.
        self.dst = os.path.join(self.work, "out")
        self.xlink = os.path.join(args.workdir, "xfs")
        self.xdst = os.path.join(self.xlink, "out")
        if os.path.islink(self.xlink) or os.path.exists(self.xlink):
            os.unlink(self.xlink)
        os.symlink(args.otherfs, self.xlink)
        self.now = int(time.time())  # one set of timestamps for every tree of this size

    def fresh(self, dest, shape="tree"):
        """A freshly made source tree and an empty destination, outside the timing."""
        rmtree(self.work)
        rmtree(self.xdst)
        os.makedirs(self.work)
        if shape == "chain":
            run_quiet([self.args.gen, self.src, "--chain", str(self.args.depth), "60",
                       str(self.now)])
        else:
            run_quiet([self.args.gen, self.src, str(self.files), str(self.folders), "60",
                       str(self.now)])
        if dest == "same":
            os.makedirs(self.dst)
        elif dest == "other":
            os.makedirs(self.xdst)
        if self.args.state == "synced":
            subprocess.run(["sync"], check=True)

    def cleanup(self):
        rmtree(self.work)
        rmtree(self.xdst)


def snapshot(root, shape="tree"):
    """What is left: every folder, and every file with its size, mode and modification time. In
    a chain, whose paths grow with its depth, an entry is told by its depth and name."""
    if not os.path.isdir(root):
        return ("", 0, 0)
    where = "%d %f" if shape == "chain" else "%P"
    out = subprocess.run(
        ["find", root, "-mindepth", "1", "(", "-type", "f", "-printf", "f " + where + " %s %m %T@\\n",
         ")", "-o", "(", "-type", "d", "-printf", "d " + where + "\\n", ")", "-o", "-printf",
         "? " + where + "\\n"],
        stdout=subprocess.PIPE, check=True).stdout
    lines = sorted(out.splitlines())
    nfiles = sum(1 for l in lines if l.startswith(b"f "))
    return (b"\n".join(lines), nfiles, len(lines) - nfiles)


def digest(snap):
    return hashlib.sha1(snap[0]).hexdigest()[:12]


def explain(a, b):
    sa, sb = set(a[0].splitlines()), set(b[0].splitlines())
    only_a = sorted(sa - sb)[:5]
    only_b = sorted(sb - sa)[:5]
    return ("%d files/%d folders vs %d files/%d folders; only in the first: %s; only in the "
            "second: %s" % (a[1], a[2], b[1], b[2],
                            [x.decode(errors="replace") for x in only_a],
                            [x.decode(errors="replace") for x in only_b]))


# ---------------------------------------------------------------------------------------------
# Timed runs

class Result:
    def __init__(self):
        self.times = []
        self.rss_kb = []
        self.user = []
        self.sys = []


class Usage:
    def __init__(self, user, sys_):
        self.ru_utime, self.ru_stime = user, sys_


def timed(argv, env, timeout, shell=False):
    """Runs one command under bench/measure: wall time from its start to its reaping, its CPU
    times and its peak resident size, as the kernel counts them."""
    outfile = os.path.join(MEASURE_DIR, "measure.txt")
    errpath = os.path.join(MEASURE_DIR, "stderr.txt")
    with open(errpath, "w+") as err:
        cmd = [MEASURE, outfile, str(int(timeout))] + (["bash", "-c", argv] if shell else argv)
        r = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=err,
                           stdin=subprocess.DEVNULL)
        err.seek(0)
        errtext = err.read()
    if r.returncode != 0:
        fail("measure failed: %s" % errtext[-2000:])
    with open(outfile) as f:
        wall, user, sys_, rss, code = f.read().split()
    if int(code) == 124:
        fail("timed out after %.0f s: %s\n%s" % (timeout, argv, errtext[-2000:]))
    ru = Usage(float(user), float(sys_))
    ru.ru_maxrss = int(rss)
    return float(wall), ru, int(code), errtext


RCLONE_CONF = "/dev/null"
MEASURE = ""
MEASURE_DIR = "/tmp"


def clean_env(display=None, extra=None):
    env = dict(os.environ)
    for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(k, None)
    if display:
        env["DISPLAY"] = display
    env["RCLONE_CONFIG"] = RCLONE_CONF
    env["LC_ALL"] = "C"
    env.update(extra or {})
    return env


class Cmd:
    """One command of a row. kind: 'kolvex' or 'peer'. ref: its result is what Kolvex must
    leave. dest: 'none', 'same' or 'other'."""

    def __init__(self, name, argv, kind, dest, ref=False, shell=False, display=None,
                 env=None, shape="tree"):
        self.name, self.argv, self.kind, self.dest = name, argv, kind, dest
        self.shape = shape
        self.ref, self.shell, self.display, self.env = ref, shell, display, env or {}
        self.res = Result()

    def text(self):
        return self.argv if self.shell else " ".join(shlex.quote(a) for a in self.argv)


def build_rows(args, trees, xdisplay):
    K = args.kolvex
    lab = args.label
    S, D, X = trees.src, trees.dst, trees.xdst
    c30f, c30r = cutoff(30)
    cwalk, _ = cutoff(100000)
    q = shlex.quote
    rows = {}
    rows["delete"] = [
        Cmd(lab, [K, S, "/d", "30", "", "/auto"], "kolvex", "none"),
        Cmd("find -delete", ["find", S, "-type", "f", "!", "-newermt", c30f, "-delete"], "peer",
            "none", ref=True),
        Cmd("rclone delete", ["rclone", "delete", "--min-age", c30r, S], "peer", "none"),
    ]
    rows["move"] = [
        Cmd(lab, [K, S, D, "30", "", "/auto"], "kolvex", "same"),
        Cmd("rclone move", ["rclone", "move", "--min-age", c30r, S, D], "peer", "same"),
        Cmd("find | rsync --remove-source-files",
            "cd %s && find . -type f ! -newermt %s -print0 | rsync -a --from0 --files-from=- "
            "--remove-source-files . %s/" % (q(S), q(c30f), q(D)), "peer", "same", ref=True,
            shell=True),
        # Not a move peer: the cost of the system calls themselves (a rename costs about an
        # unlink), which the move target is set against.
        Cmd("find -delete (reference)", ["find", S, "-type", "f", "!", "-newermt", c30f,
                                         "-delete"], "baseline", "same"),
    ]
    rows["copy"] = [
        Cmd(lab, [K, S, D, "30", "", "/copy", "/auto"], "kolvex", "same"),
        Cmd("find | cp -a --parents",
            "cd %s && find . -type f ! -newermt %s -print0 | xargs -0 -r cp -a --parents -t %s"
            % (q(S), q(c30f), q(D)), "peer", "same", ref=True, shell=True),
        Cmd("rclone copy", ["rclone", "copy", "--min-age", c30r, S, D], "peer", "same"),
    ]
    rows["xfs"] = [
        Cmd(lab, [K, S, X, "30", "", "/auto"], "kolvex", "other"),
        Cmd("rclone move", ["rclone", "move", "--min-age", c30r, S, X], "peer", "other"),
        # Owners, ACLs and attributes too, as Kolvex keeps them across file systems.
        Cmd("find | rsync -aAX --remove-source-files",
            "cd %s && find . -type f ! -newermt %s -print0 | rsync -aAX --from0 --files-from=- "
            "--remove-source-files . %s/" % (q(S), q(c30f), q(X)), "peer", "other", ref=True,
            shell=True),
    ]
    rows["walk"] = [
        Cmd(lab, [K, S, "/d", "100000", "", "/auto"], "kolvex", "none"),
        Cmd("find", ["find", S, "-type", "f", "!", "-newermt", cwalk], "peer", "none", ref=True),
    ]
    if xdisplay:
        rows["window"] = [
            Cmd(lab + " headless", [K, S, "/d", "30", "", "/auto"], "peer", "none", ref=True),
            Cmd(lab + " on Xvfb", [K, S, "/d", "30", "", "/auto"], "kolvex", "none",
                display=xdisplay),
            # The window drawn where nobody sees it: what the window costs without a display.
            Cmd(lab + " Qt offscreen", [K, S, "/d", "30", "", "/auto"], "peer", "none",
                env={"QT_QPA_PLATFORM": "offscreen"}),
        ]
    # A chain of nested folders, each told from all the folders above it as it is entered.
    rows["deep"] = [
        Cmd(lab, [K, S, "/d", "30", "", "/auto"], "kolvex", "none", shape="chain"),
        Cmd("find -delete", ["find", S, "-type", "f", "!", "-newermt", c30f, "-delete"], "peer",
            "none", ref=True, shape="chain"),
    ]
    if args.engine_driver and os.path.realpath(args.engine_driver) != os.path.realpath(K):
        rows["engine"] = [
            Cmd(lab, [K, S, "/d", "30", "", "/auto"], "kolvex", "none"),
            Cmd("engine alone", [args.engine_driver, S, "/d", "30", ""], "peer", "none",
                ref=True),
        ]
    return rows


def run_row(args, trees, row, cmds, timeout):
    expected = None  # (src snapshot, dst snapshot) left by the find counterpart
    kolvex_snaps = []
    warnings = []
    for i in range(args.runs):
        # Take turns: each run starts with a different command, so none is always first.
        order = cmds[i % len(cmds):] + cmds[:i % len(cmds)]
        for c in order:
            trees.fresh(c.dest, c.shape)
            env = clean_env(c.display, c.env)
            dt, ru, rc, errtext = timed(c.argv, env, timeout, shell=c.shell)
            if rc != 0:
                fail("%s [%s] exited with %d:\n%s\n%s" % (c.name, row, rc, c.text(),
                                                          errtext[-2000:]))
            c.res.times.append(dt)
            c.res.rss_kb.append(ru.ru_maxrss)
            c.res.user.append(ru.ru_utime)
            c.res.sys.append(ru.ru_stime)
            dst = trees.dst if c.dest == "same" else trees.xdst if c.dest == "other" else None
            if c.kind == "baseline" or (c.kind == "peer" and not c.ref and i > 0):
                # Peers other than the counterpart are compared on the first run only.
                sys.stdout.write("  %-6s run %d/%d  %-36s %8.3f s\n" % (row, i + 1, args.runs,
                                                                       c.name, dt))
                continue
            snap = (snapshot(trees.src, c.shape), snapshot(dst, c.shape) if dst else None)
            if c.ref:
                if expected is not None and (digest(snap[0]) != digest(expected[0])):
                    fail("%s left a different tree from one run to the next [%s]" % (c.name, row))
                expected = snap
            if c.kind == "kolvex":
                kolvex_snaps.append(snap)
            elif not c.ref and c.kind == "peer":
                kolvex_snaps.append(("peer", c.name, snap))
            sys.stdout.write("  %-6s run %d/%d  %-36s %8.3f s\n" % (row, i + 1, args.runs,
                                                                   c.name, dt))
            sys.stdout.flush()
        # Check after every round: Kolvex must leave what its find counterpart left.
        for s in kolvex_snaps:
            if s[0] == "peer":
                _, name, ps = s
                if digest(ps[0]) != digest(expected[0]) or (
                        ps[1] and digest(ps[1]) != digest(expected[1])):
                    w = "WARNING: peer '%s' [%s] left a different tree from the find counterpart: %s" % (
                        name, row, explain(ps[0], expected[0]) if digest(ps[0]) != digest(
                            expected[0]) else "destination: " + explain(ps[1], expected[1]))
                    if w not in warnings:
                        warnings.append(w)
                        say(w)
                continue
            if digest(s[0]) != digest(expected[0]):
                fail("%s left a different SOURCE tree from %s [%s]: %s" % (
                    args.label, [c.name for c in cmds if c.ref][0], row,
                    explain(s[0], expected[0])))
            if s[1] is not None and digest(s[1]) != digest(expected[1]):
                fail("%s left a different DESTINATION tree from %s [%s]: %s" % (
                    args.label, [c.name for c in cmds if c.ref][0], row,
                    explain(s[1], expected[1])))
        kolvex_snaps = []
    left = expected[0][1]
    moved = expected[1][1] if expected[1] else 0
    return {"left": left, "dest_files": moved, "warnings": warnings}


# ---------------------------------------------------------------------------------------------
# Figures

def med(xs):
    return statistics.median(xs)


def pairwise(k, p):
    return med([a / b for a, b in zip(k.res.times, p.res.times) if b > 0])


def md(text):
    return text.replace("|", "\\|")


def fmt_s(x):
    return "%.3f" % x if x < 100 else "%.1f" % x


def summarise(args, size, rows_done):
    lines = []
    main = ["| mode | %s (median s) | best peer | peer (median s) | %s ÷ best peer "
            "(median of pairs) | target |" % (args.label, args.label),
            "|---|---:|---|---:|---:|---|"]
    detail = ["| mode | command | median s | min s | max s | µs per file | user s | sys s | "
              "peak RSS MiB | %s ÷ this |" % args.label,
              "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    figures = {}
    for row, (cmds, info) in rows_done.items():
        k = [c for c in cmds if c.kind == "kolvex"][0]
        peers = [c for c in cmds if c.kind == "peer"]
        best = min(peers, key=lambda c: med(c.res.times))
        ratio = pairwise(k, best)
        figures[row] = {"kolvex": med(k.res.times), "best": best.name,
                        "best_time": med(best.res.times), "ratio": ratio,
                        "rss_kb": max(k.res.rss_kb)}
        extra = ""
        base = [c for c in cmds if c.kind == "baseline"]
        if base:
            figures[row]["vs_baseline"] = pairwise(k, base[0])
            extra = "; ÷ %s: **%.2f**" % (base[0].name, figures[row]["vs_baseline"])
        main.append("| %s | %s | %s | %s | **%.2f**%s | %s |" % (
            TITLES[row], fmt_s(med(k.res.times)), md(best.name), fmt_s(med(best.res.times)),
            ratio, md(extra), TARGETS[row]))
        files = 2 * args.depth if row == "deep" else size  # a chain has two files a level
        for c in cmds:
            r = c.res
            detail.append("| %s | %s | %s | %s | %s | %.2f | %.3f | %.3f | %.1f | %s |" % (
                row, md(c.name), fmt_s(med(r.times)), fmt_s(min(r.times)), fmt_s(max(r.times)),
                med(r.times) / files * 1e6, med(r.user), med(r.sys), max(r.rss_kb) / 1024.0,
                "—" if c is k else "%.2f" % pairwise(k, c)))
        for c in cmds:
            if max(c.res.times) > 2 * med(c.res.times):
                info["warnings"].append("Note: one run of '%s' [%s] took %.2f s, more than twice "
                                        "its median (machine noise: the median leaves it out)."
                                        % (c.name, row, max(c.res.times)))
        for w in info["warnings"]:
            detail.append("")
            detail.append(w)
    lines.append("### %s files in %s folders, %d runs per command" % (
        "{:,}".format(size), "{:,}".format(max(1, size // args.files_per_folder)), args.runs))
    lines.append("")
    lines.extend(main)
    lines.append("")
    lines.extend(detail)
    lines.append("")
    return lines, figures


def scaling(args, all_figures):
    sizes = sorted(all_figures)
    lines = ["### Scaling (%s)" % args.label, "",
             "| files | mode | µs per file | peak RSS MiB |", "|---:|---|---:|---:|"]
    for s in sizes:
        for row in ("delete", "walk", "move", "copy", "xfs"):
            f = all_figures[s].get(row)
            if f:
                lines.append("| %s | %s | %.2f | %.1f |" % ("{:,}".format(s), row,
                                                          f["kolvex"] / s * 1e6,
                                                          f["rss_kb"] / 1024.0))
    if len(sizes) > 1:
        lo, hi = sizes[0], sizes[-1]
        lines.append("")
        lines.append("| mode | time per file, %s ÷ %s | peak RSS, %s ÷ %s |" % (
            "{:,}".format(hi), "{:,}".format(lo), "{:,}".format(hi), "{:,}".format(lo)))
        lines.append("|---|---:|---:|")
        for row in ("delete", "walk", "move", "copy", "xfs"):
            a, b = all_figures[lo].get(row), all_figures[hi].get(row)
            if a and b:
                lines.append("| %s | %.2f (target ≤ 1.2) | %.2f (target ≤ 1.1) |" % (
                    row, (b["kolvex"] / hi) / (a["kolvex"] / lo), b["rss_kb"] / a["rss_kb"]))
    lines.append("")
    return lines


# ---------------------------------------------------------------------------------------------
# Xvfb

def start_xvfb():
    if not shutil.which("Xvfb"):
        say("Xvfb is missing: the window row is left out")
        return None, None
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(w)
    num = b""
    deadline = time.time() + 20
    while time.time() < deadline:
        chunk = os.read(r, 16)
        if not chunk:
            break
        num += chunk
        if num.endswith(b"\n"):
            break
    os.close(r)
    if not num.strip():
        proc.kill()
        fail("Xvfb did not start")
    return proc, ":" + num.decode().strip()


# ---------------------------------------------------------------------------------------------
# System call counts

def strace_counts(args, trees, cmds, row):
    lines = []
    for c in cmds:
        trees.fresh(c.dest)
        out = os.path.join(args.workdir, "strace.txt")
        argv = ["strace", "-f", "-c", "-o", out] + (["bash", "-c", c.argv] if c.shell else c.argv)
        env = clean_env(c.display, c.env)
        r = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
        if r.returncode != 0:
            fail("strace of %s failed: %s" % (c.name, r.stderr[-1000:]))
        calls = {}
        with open(out) as f:
            for line in f:
                p = line.split()
                if len(p) >= 5 and p[0][0].isdigit() and p[-1] != "total":
                    try:
                        n = int(p[3])
                    except ValueError:
                        continue
                    calls[p[-1]] = n
        total = sum(calls.values())
        top = sorted(calls.items(), key=lambda kv: -kv[1])[:8]
        lines.append("| %s | %s | %d | %.2f | %s |" % (
            row, md(c.name), total, total / trees.files,
            ", ".join("%s %.2f" % (k, v / trees.files) for k, v in top)))
        sys.stdout.write("  strace %-6s %-36s %d calls\n" % (row, c.name, total))
        sys.stdout.flush()
    return lines


# ---------------------------------------------------------------------------------------------

def machine_lines(args):
    load = os.getloadavg()
    return [
        "- date: %s" % datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M:%S %Z"),
        "- source: %s; program: %s" % (args.revision, args.kolvex),
        "- machine: %d CPUs (nproc), %s, kernel %s" % (os.cpu_count() or 0, cpu_model(),
                                                      platform.release()),
        "- trees: %s, %s (%s)%s; state before each run: %s" % (
            (args.treedir,) + mount_of(args.treedir) + (
                ", a file system of the benchmark's own on a loop device (direct I/O) over an "
                "image on %s (%s)" % (os.path.dirname(args.workdir) or "/",
                                       mount_of(os.path.dirname(args.workdir) or "/")[1])
                if args.fs == "loop" else "",
                "synced to disk" if args.state == "synced" else "in the page cache only")),
        "- other file system: %s, %s (%s)" % ((args.otherfs,) + mount_of(args.otherfs)),
        "- /tmp is %s, /dev/shm is %s" % (mount_of("/tmp")[0], mount_of("/dev/shm")[0]),
        "- time zone: %s" % (time.strftime("%Z %z")),
        "- load average at start: %.2f %.2f %.2f" % load,
        "- peers: %s" % "; ".join(v for v in (
            subprocess.run([t, "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True).stdout.splitlines()[0] if shutil.which(t) else t + " missing"
            for t in ("find", "cp", "rsync", "rclone"))),
    ]


def main():
    args = parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    if not args.state:
        args.state = "synced" if args.fs == "loop" else "cached"
    loop = None
    if args.fs == "loop":
        loop = LoopFs(args)
        args.treedir = loop.mount()
    else:
        args.treedir = args.workdir
    try:
        run_all(args)
    finally:
        if loop:
            loop.unmount()


class LoopFs:
    """An ext4 file system of the benchmark's own, in a sparse image, mounted with the
    defaults: results then do not hang on the options of the machine's own mounts."""

    def __init__(self, args):
        self.image = args.workdir.rstrip("/") + "/fs.img"
        self.mnt = args.workdir.rstrip("/") + "/fs"
        biggest = max(args.sizes)
        # A source tree, a destination of half of it, and room to spare.
        self.inodes = 3 * biggest + 50000
        self.gib = max(4, (biggest * 16 * 1024) // (1 << 30) + 2)
        self.dev = None

    def mount(self):
        if os.geteuid() != 0:
            fail("--fs loop needs root (mount); use --fs host")
        if os.path.ismount(self.mnt):
            subprocess.run(["umount", self.mnt], check=True)
        for line in subprocess.run(["losetup", "-j", self.image], stdout=subprocess.PIPE,
                                   text=True).stdout.splitlines():
            subprocess.run(["losetup", "-d", line.split(":")[0]])
        if os.path.exists(self.image):
            os.unlink(self.image)
        os.makedirs(self.mnt, exist_ok=True)
        with open(self.image, "wb") as f:
            f.truncate(self.gib << 30)
        run_quiet(["mkfs.ext4", "-q", "-F", "-N", str(self.inodes), "-E",
                   "lazy_itable_init=0,lazy_journal_init=0,nodiscard", self.image])
        self.dev = run_quiet(["losetup", "--direct-io=on", "--show", "-f", self.image]).strip()
        run_quiet(["mount", self.dev, self.mnt])
        return self.mnt

    def unmount(self):
        subprocess.run(["umount", self.mnt])
        if self.dev:
            subprocess.run(["losetup", "-d", self.dev])
        if os.path.exists(self.image):
            os.unlink(self.image)


def run_all(args):
    os.makedirs(args.otherfs, exist_ok=True)
    if os.stat(args.treedir).st_dev == os.stat(args.otherfs).st_dev:
        fail("%s and %s are on the same file system" % (args.treedir, args.otherfs))
    global RCLONE_CONF, MEASURE, MEASURE_DIR
    MEASURE = args.measure
    MEASURE_DIR = args.workdir
    RCLONE_CONF = os.path.join(args.workdir, "rclone.conf")  # empty: no remotes, no notice
    open(RCLONE_CONF, "w").close()

    xproc, xdisplay = (None, None)
    if "window" in args.rowlist and not args.strace:
        xproc, xdisplay = start_xvfb()
    report = []
    all_figures = {}
    strace_lines = []
    busy_seen = {}
    try:
        for size in args.sizes:
            trees = Trees(args, size)
            timeout = args.timeout or (60 + 200e-6 * size)
            rows = build_rows(args, trees, xdisplay)
            say("== %s files in %d folders under %s ==" % ("{:,}".format(size), trees.folders,
                                                          args.treedir))
            rows_done = {}
            for row in args.rowlist:
                if row not in rows or (row == "deep" and size != args.sizes[0]):
                    continue
                if args.strace:
                    strace_lines += strace_counts(args, trees, rows[row], row)
                    continue
                info = run_row(args, trees, row, rows[row], timeout)
                rows_done[row] = (rows[row], info)
                for n, k in busy_processes().items():
                    busy_seen[n] = busy_seen.get(n, 0) + k
            trees.cleanup()
            if not args.strace:
                lines, figures = summarise(args, size, rows_done)
                report += lines
                all_figures[size] = figures
    finally:
        if xproc:
            xproc.terminate()
            xproc.wait()

    out = ["## Machine", ""] + machine_lines(args)
    noisy = {n: k for n, k in busy_seen.items() if n not in ("python3", "bench.py", "find",
                                                             "bash", "sort")}
    out.append("- other processes seen running between rows: %s" % (
        ", ".join("%s ×%d" % kv for kv in sorted(noisy.items())) or "none"))
    out.append("- load average at end: %.2f %.2f %.2f" % os.getloadavg())
    out += ["", "## Command", "", "```", args.command or " ".join(sys.argv), "```", ""]
    if args.strace:
        out += ["## System calls per file (strace -c -f, one run each)", "",
                "| mode | command | calls | per file | most frequent, per file |",
                "|---|---|---:|---:|---|"] + strace_lines + [""]
    else:
        out += ["## Results", ""] + report + scaling(args, all_figures)
    text = "\n".join(out)
    say("")
    say(text)
    if args.results:
        write_results(args.results, args.command or " ".join(sys.argv), text)
        say("\nwritten to " + args.results)


HEADER = ("# Benchmark results\n\n"
          "Written by `bench/run.sh`; regenerate it whenever the speed changes. Each section is "
          "the last run of one command line, and a new run of the same command replaces its "
          "section. Times are wall-clock medians; ratios are medians of the per-run ratios of "
          "runs taken in turn.\n")


def write_results(path, command, text):
    """Replaces this command's section of the results file, keeping the other commands'."""
    begin = "<!-- run: %s -->" % command
    end = "<!-- end of run -->"
    sections = []
    if os.path.exists(path):
        body = open(path).read()
        while True:
            a = body.find("<!-- run: ")
            if a < 0:
                break
            b = body.find(end, a)
            if b < 0:
                break
            sections.append(body[a:b + len(end)])
            body = body[b + len(end):]
    mine = begin + "\n\n" + text.replace("## ", "### ") + "\n" + end
    mine = mine.replace("<!-- run: %s -->\n\n### Machine" % command,
                        "<!-- run: %s -->\n\n## `%s`\n\n### Machine" % (command, command))
    for i, sec in enumerate(sections):
        if sec.startswith(begin + "\n"):
            sections[i] = mine
            break
    else:
        sections.append(mine)
    with open(path, "w") as f:
        f.write(HEADER + "\n" + "\n\n".join(sections) + "\n")


if __name__ == "__main__":
    main()
