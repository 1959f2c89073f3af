#!/usr/bin/env python3
"""Kolvex against find, fd, cp, rsync and rclone, on the same trees, in one run.

Started by bench/run.sh, which installs the peers and builds the programs first; see
`bench/run.sh --help`. Every timed run starts on a freshly made tree (made outside the timing),
commands of one row take turns run by run so that machine noise hits them alike, and after
every run the tree left behind is compared with the one its find counterpart left.

A row is a mode and the file system its trees live on, with the state of the cache before each
run: `delete@tmpfs`, `walk@ext4-cold`, `delete@slow`. A mode alone (`delete`) lives where --fs
and --state say. The file systems:

  ext4   an ext4 file system of the benchmark's own, in an image on a loop device (direct I/O),
         mounted with the defaults; each fresh tree is synced to disk and left in the page
         cache (warm), or, as ext4-cold, synced and then dropped from every cache
  tmpfs  a tmpfs of the benchmark's own
  slow   bench/slowfs.c: a FUSE pass-through of a folder on that tmpfs where every request
         waits (--slow-delay-us, 200 µs), with the kernel's name and attribute caches off, as on
         a share across a network; mounted afresh before every run
  host   --workdir itself, with whatever options its mount has

Row groups: 'sweep' (the default) is delete, walk and move on ext4 and tmpfs, delete and walk
on ext4-cold, at every size, and delete and walk on slow at 100,000 files (and fewer); 'classic'
is every mode on --fs; 'all' is both.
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
import tempfile
import time

# ---------------------------------------------------------------------------------------------
# Command line

MODES = ["delete", "move", "copy", "xfs", "walk", "window", "engine", "deep", "filters", "brake",
         "quota"]
SWEEP = ["delete@ext4", "walk@ext4", "move@ext4", "delete@tmpfs", "walk@tmpfs", "move@tmpfs",
         "delete@ext4-cold", "walk@ext4-cold", "delete@slow", "walk@slow"]
GROUPS = {"sweep": SWEEP, "classic": MODES, "all": MODES + SWEEP}
# Rows of the waiting file system that come from a group run at this size and below only: each
# of their runs takes about a minute.
SLOW_GROUP_MAX_FILES = 100000

FS_OF_NAME = {"ext4": "loop", "tmpfs": "tmpfs", "slow": "slow", "host": "host"}
NAME_OF_FS = {v: k for k, v in FS_OF_NAME.items()}
DEFAULT_STATE = {"loop": "synced", "host": "cached", "tmpfs": "cached", "slow": "cached"}
# A tmpfs has no disk to sync to or drop from; the waiting file system has its caches off.
STATES_OF = {"loop": ("synced", "cached", "cold"), "host": ("synced", "cached", "cold"),
             "tmpfs": ("cached",), "slow": ("cached",)}

# The thread counts that serve each parallel peer best on this machine, per file system (and
# per mode where they differ), taken from runs of the peers alone at 100,000 files: 2, 4 and 8
# threads, three runs each, on ext4, ext4-cold and tmpfs; 4 to 64, one run each, on slow, whose
# daemon serves 64 requests at once. The figures are in bench/RESULTS.md ("Peers' thread
# counts"); `--peer-threads` tries others.
PEER_THREADS = {
    "ext4": {"xargs": 8, "fd": 8, "rclone": 4},
    "ext4-cold": {"xargs": 8, "fd": 8, "rclone": 8},
    "host": {"xargs": 8, "fd": 8, "rclone": 4},
    "tmpfs": {"xargs": 4, "fd": 4, "rclone": 4},
    # xargs: find's walk, one call at a time, takes as long as the whole at any count.
    "slow": {"xargs": 8, "fd": 64, "rclone": 8, "rclone:walk": 64},
}

TARGETS = {
    "delete": "≤ 1.05 at 1M, ≤ 1.1 at 100k vs find -delete",
    "move": "≤ 1.2 vs find -delete; ahead of every move peer",
    "copy": "≤ 1.0 vs cp -a --parents",
    "xfs": "≤ 1.0 vs rclone move",
    "walk": "≤ 1.05 at 1M, ≤ 1.1 at 100k vs find",
    "window": "≤ 1.1 vs headless",
    "engine": "(what the program adds to the sweep)",
    "deep": "≤ 3 vs find -delete",
    "filters": "≤ 1.1 vs the walk without them",
    "brake": "(what the counting pass costs)",
    "quota": "≤ 1.8 vs the plain delete; peak RSS ≤ 1.5 times",
}
# What the threaded sweep is set against, by file system (÷ find, and ahead of every peer).
SWEEP_TARGETS = {
    "ext4": "≤ 0.75 of find at 1M; ahead of every parallel peer",
    "tmpfs": "≤ 0.55 of find at 1M; ahead of every parallel peer",
    "ext4-cold": "ahead of every parallel peer",
    "slow": "≤ 0.2 of find; ahead of every parallel peer",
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
    "filters": "walk with ten excludes vs without",
    "brake": "delete with /max:100% (a counting walk first) vs without",
    "quota": "delete with /quota: (counting walks first) vs the plain delete of the same files",
}

# Ten excludes of the kinds jobs use, none of which matches a name of the bench's trees, so
# that every entry is matched against all ten and nothing is left out.
TEN_EXCLUDES = ["*.keep", ".git", "cache/", "logs/old", "**/tmp/*.swp", "[[]draft]*",
                "backup-*.tar.gz", "*~", "node_modules/", "build/**/obj"]


class Row:
    """One row: a mode on one file system, in one cache state. key is what --rows named."""

    def __init__(self, key, mode, fs, state, max_files=None):
        self.key, self.mode, self.fs, self.state = key, mode, fs, state
        self.max_files = max_files
        self.place = NAME_OF_FS[fs] + ("" if state == DEFAULT_STATE[fs] else "-" + state)

    def target(self):
        # Rows named by their mode alone keep the one-thread targets they have always had.
        sweep = "@" in self.key and self.place in SWEEP_TARGETS
        if sweep and self.mode in ("delete", "walk"):
            return SWEEP_TARGETS[self.place]
        if sweep and self.mode == "move":
            return TARGETS["move"] + "; ahead of every parallel peer"
        return TARGETS[self.mode]


def parse_rows(p, a):
    rows, seen = [], set()

    def add(given, grouped):
        mode, at, where = given.partition("@")
        if mode not in MODES:
            p.error("unknown row %s (modes: %s; groups: %s)" % (given, ",".join(MODES),
                                                                ",".join(GROUPS)))
        if at:
            name, _, state = where.partition("-")
            if name not in FS_OF_NAME:
                p.error("unknown file system in %s (from: %s)" % (given, ",".join(FS_OF_NAME)))
            fs = FS_OF_NAME[name]
            state = state or DEFAULT_STATE[fs]
        else:
            fs, state = a.fs, a.state or DEFAULT_STATE[a.fs]
        if state not in STATES_OF[fs]:
            p.error("%s: the state of %s is one of %s" % (given, NAME_OF_FS[fs],
                                                          ", ".join(STATES_OF[fs])))
        r = Row(given, mode, fs, state,
                SLOW_GROUP_MAX_FILES if grouped and fs == "slow" else None)
        if (r.mode, r.fs, r.state) not in seen:
            seen.add((r.mode, r.fs, r.state))
            rows.append(r)

    for given in (s for s in a.rows.split(",") if s):
        if given in GROUPS:
            for s in GROUPS[given]:
                add(s, True)
        else:
            add(given, False)
    if not rows:
        p.error("no rows")
    return rows


def parse_peer_threads(p, text):
    out = {}
    for item in (s for s in text.split(",") if s):
        tool, eq, n = item.partition("=")
        if not eq:
            tool, n = "", item
        try:
            n = int(n)
        except ValueError:
            n = 0
        if n < 1 or (tool and tool not in ("xargs", "fd", "rclone")):
            p.error("--peer-threads takes N or TOOL=N (TOOL: xargs, fd, rclone), not " + item)
        for t in ([tool] if tool else ["xargs", "fd", "rclone"]):
            out[t] = n
    return out


def parse_args():
    p = argparse.ArgumentParser(prog="bench/run.sh", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--files", default="100000",
                   help="tree size(s), comma-separated, e.g. 100000,1000000 (default 100000)")
    p.add_argument("--files-per-folder", type=int, default=100,
                   help="files per folder (default 100: 100,000 files in 1,000 folders)")
    p.add_argument("--runs", type=int, default=0,
                   help="timed runs per command (default 5; 3 at 1,000,000 files and more and "
                   "on the waiting file system)")
    p.add_argument("--depth", type=int, default=80000,
                   help="folders nested in one another for the 'deep' row, each with an old "
                   "and a new file (default 80000); the row is run at the first size only")
    p.add_argument("--rows", default="sweep",
                   help="rows to run, comma-separated: a mode (%s) alone, on --fs, or as "
                   "MODE@FS[-STATE] with FS one of ext4, tmpfs, slow, host and STATE one of "
                   "synced (warm; ext4's default), cached (host's, tmpfs', slow's), cold; or a "
                   "group: sweep (default), classic, all" % ",".join(MODES))
    p.add_argument("--threads", default="",
                   help="run each Kolvex command once per thread count, e.g. 1,2,4,8, passing "
                   "/threads:N after /auto ('default' for a run without the switch); without "
                   "this option the switch is not passed")
    p.add_argument("--kolvex-extra", default="",
                   help="more switches for every Kolvex command, after /auto (one string, split "
                   "as a shell would)")
    p.add_argument("--peer-threads", default="",
                   help="thread counts of the parallel peers instead of the fixed ones: N, or "
                   "TOOL=N,... with TOOL one of xargs (its -P), fd (-j), rclone (--checkers, "
                   "and --transfers for a move)")
    p.add_argument("--kolvex", required=True, help="the program under test")
    p.add_argument("--label", default="kolvex", help="name of the program in the tables")
    p.add_argument("--engine-driver", default="",
                   help="the engine alone (engine_driver), for the 'engine' row")
    p.add_argument("--gen", required=True, help="the tree generator (gen_tree)")
    p.add_argument("--measure", required=True, help="the runner that times one command")
    p.add_argument("--slowfs", default="",
                   help="the waiting file system's daemon (slowfs), for rows on 'slow'")
    p.add_argument("--slow-delay-us", type=int, default=200,
                   help="the wait of every request on the waiting file system (default 200 µs)")
    p.add_argument("--slow-threads", type=int, default=64,
                   help="requests the waiting file system serves at once (default 64)")
    p.add_argument("--workdir", default="/tmp/kolvex-bench",
                   help="the benchmark's folder (default /tmp/kolvex-bench)")
    p.add_argument("--fs", choices=["loop", "host", "tmpfs", "slow"], default="loop",
                   help="where the trees of rows named by their mode alone live: 'loop' "
                   "(default), an ext4 file system of the benchmark's own in an image under "
                   "--workdir, mounted with the defaults; 'host', --workdir itself, with "
                   "whatever options its mount has; 'tmpfs', a tmpfs of the benchmark's own; "
                   "'slow', the waiting file system over a folder of that tmpfs")
    p.add_argument("--state", choices=["synced", "cached", "cold"], default="",
                   help="the cache before each run of rows named by their mode alone: "
                   "'synced', each fresh tree is written to disk before its run, as old files "
                   "are, and stays in the page cache (default with --fs loop); 'cached': it is "
                   "left in the page cache unwritten (default with --fs host, where a mount "
                   "with online discard makes freeing written blocks cost a disk request per "
                   "file; the only state of tmpfs and slow); 'cold': synced, then every cache "
                   "dropped (sync; echo 3 > /proc/sys/vm/drop_caches)")
    p.add_argument("--otherfs", default="/dev/shm/kolvex-bench",
                   help="destination on another file system (default /dev/shm/kolvex-bench)")
    p.add_argument("--results", default="", help="write the report here (bench/RESULTS.md)")
    p.add_argument("--command", default="", help="the command line to record in the report")
    p.add_argument("--revision", default="unknown", help="the source revision measured")
    p.add_argument("--timeout", type=float, default=0,
                   help="seconds before a run counts as hung (default: 60 + 200 µs per file, "
                   "three times that with a cold cache, and 20 waits per file more on the "
                   "waiting file system)")
    p.add_argument("--strace", action="store_true",
                   help="instead of timing, count system calls of one run per command "
                   "(strace -c -f)")
    a = p.parse_args()
    a.sizes = [int(x.replace("_", "")) for x in a.files.split(",") if x]
    if not a.sizes or min(a.sizes) < 1:
        p.error("--files needs sizes of at least 1")
    a.rowlist = parse_rows(p, a)
    if a.runs < 0:
        p.error("--runs must be at least 1")
    a.threadlist = [None]
    if a.threads:
        a.threadlist = []
        for t in (s for s in a.threads.split(",") if s):
            if t == "default":
                a.threadlist.append(None)
            elif t.isdigit() and int(t) >= 1:
                a.threadlist.append(int(t))
            else:
                p.error("--threads takes counts of at least 1, or 'default', not " + t)
        if not a.threadlist:
            p.error("--threads names no count")
    a.extra = shlex.split(a.kolvex_extra)
    a.peer_override = parse_peer_threads(p, a.peer_threads)
    if a.slow_delay_us < 0 or a.slow_threads < 1:
        p.error("--slow-delay-us must be at least 0 and --slow-threads at least 1")
    if any(r.fs == "slow" for r in a.rowlist) and not a.slowfs:
        p.error("rows on 'slow' need --slowfs (bench/run.sh builds it)")
    return a


def runs_for(args, row, size):
    if args.runs:
        return args.runs
    return 3 if size >= 1000000 or row.fs == "slow" else 5


def timeout_for(args, row, size):
    if args.timeout:
        return args.timeout
    t = 60 + 200e-6 * size
    if row.state == "cold":
        t *= 3
    if row.fs == "slow":
        t += size * 20 * args.slow_delay_us * 1e-6
    return t


def peer_threads(args, row, tool):
    # A place not measured on its own takes its file system's counts.
    table = PEER_THREADS.get(row.place) or PEER_THREADS[NAME_OF_FS[row.fs]]
    return args.peer_override.get(tool, table.get(tool + ":" + row.mode, table[tool]))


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


JOBS = max(1, min(8, os.cpu_count() or 1))


def clear_tree(path):
    """rmtree for the benchmark's trees: the folders two levels down go in parallel, since a
    million files are removed between every two runs at that size."""
    if not os.path.lexists(path) or os.path.islink(path):
        rmtree(path)
        return
    parts = []
    try:
        for child in os.scandir(path):
            if child.is_dir(follow_symlinks=False):
                parts += [g.path for g in os.scandir(child.path) if g.is_dir(follow_symlinks=False)]
    except OSError:
        pass
    if len(parts) > 1 and JOBS > 1:
        subprocess.run(["xargs", "-0", "-r", "-P", str(JOBS), "-n", "16", "rm", "-rf", "--"],
                       input=b"\0".join(os.fsencode(p) for p in parts), check=True)
    rmtree(path)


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
# File systems of the benchmark's own

def mounted(path):
    """Whether path is a mount point, by the kernel's table: a FUSE mount whose daemon died
    cannot even be looked at."""
    path = os.path.realpath(path)
    try:
        with open("/proc/mounts") as f:
            return any(line.split()[1].replace("\\040", " ") == path for line in f)
    except OSError:
        return False


def unmount(path):
    if mounted(path):
        if subprocess.run(["umount", path], stderr=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["umount", "-l", path])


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
            fail("the ext4 file system of the benchmark needs root (mount); use --fs host")
        unmount(self.mnt)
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
        unmount(self.mnt)
        if self.dev:
            subprocess.run(["losetup", "-d", self.dev])
            self.dev = None
        if os.path.exists(self.image):
            os.unlink(self.image)


class TmpFs:
    """A tmpfs of the benchmark's own, big enough for a tree of the largest size, a
    destination of half of it, and a tree of the waiting file system beside them."""

    def __init__(self, args):
        self.mnt = args.workdir.rstrip("/") + "/tmpfs"
        biggest = max(args.sizes)
        # Each 10-byte file takes a page; folders and room to spare on top.
        self.mib = (biggest * 3 * 4096) // (1 << 20) + 1024
        self.inodes = 3 * biggest + 50000

    def mount(self):
        if os.geteuid() != 0:
            fail("the tmpfs of the benchmark needs root (mount)")
        unmount(self.mnt)
        os.makedirs(self.mnt, exist_ok=True)
        run_quiet(["mount", "-t", "tmpfs", "-o", "size=%dm,nr_inodes=%d,mode=0755" % (
            self.mib, self.inodes), "kolvex-bench", self.mnt])
        return self.mnt

    def unmount(self):
        unmount(self.mnt)


class SlowFs:
    """The waiting file system (bench/slowfs.c) over a folder of the benchmark's tmpfs. It is
    mounted afresh before every timed run, so that every run starts with the kernel knowing
    nothing of the tree, whatever the run before left in its tables."""

    def __init__(self, args, backing):
        self.args = args
        self.backing = backing
        self.mnt = args.workdir.rstrip("/") + "/slow"
        self.log = args.workdir.rstrip("/") + "/slowfs.log"
        self.pidfile = args.workdir.rstrip("/") + "/slowfs.pid"  # for bench/run.sh
        self.proc = None

    def options(self):
        return ("delay_us=%d,max_threads=%d,entry_timeout=0,attr_timeout=0,negative_timeout=0"
                % (self.args.slow_delay_us, self.args.slow_threads))

    def mount(self):
        self.unmount()
        if not os.path.exists("/dev/fuse"):
            subprocess.run(["modprobe", "fuse"], stderr=subprocess.DEVNULL)
        os.makedirs(self.backing, exist_ok=True)
        os.makedirs(self.mnt, exist_ok=True)
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen([self.args.slowfs, self.backing, self.mnt, "-f", "-o",
                                          self.options()], stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=log, start_new_session=True)
        with open(self.pidfile, "w") as f:
            f.write("%d\n" % self.proc.pid)
        deadline = time.time() + 10
        while not mounted(self.mnt):
            if self.proc.poll() is not None or time.time() > deadline:
                self.unmount()
                fail("the waiting file system did not mount at %s:\n%s" % (
                    self.mnt, open(self.log).read()[-2000:]))
            time.sleep(0.005)
        return self.mnt

    def unmount(self):
        unmount(self.mnt)
        if self.proc:
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None
            os.unlink(self.pidfile)


class Places:
    """The file systems the rows' trees live on, each mounted once for the whole run (the
    waiting one afresh before each of its runs) and all unmounted at the end, failed or not."""

    def __init__(self, args):
        self.args = args
        need = {r.fs for r in args.rowlist}
        self.loop = LoopFs(args) if "loop" in need else None
        self.tmpfs = TmpFs(args) if need & {"tmpfs", "slow"} else None
        self.slow = None
        self.roots = {}  # fs: (where commands see the trees, where they are made and read back)
        if "host" in need:
            self.roots["host"] = (args.workdir, args.workdir)
        if "slow" in need:
            self.slow = SlowFs(args, os.path.join(self.tmpfs.mnt, "slow-backing"))
            self.roots["slow"] = (self.slow.mnt, self.slow.backing)

    def mount(self):
        if self.loop:
            m = self.loop.mount()
            self.roots["loop"] = (m, m)
        if self.tmpfs:
            m = self.tmpfs.mount()
            self.roots["tmpfs"] = (m, m)
        if self.slow:
            self.slow.mount()  # once now, to fail early when FUSE is missing

    def unmount(self):
        for part in (self.slow, self.tmpfs, self.loop):
            if part:
                try:
                    part.unmount()
                except Exception as e:  # the others still go
                    print("unmounting: %s" % e, file=sys.stderr)

    def before_run(self, row):
        """The state a timed run starts in, set after its tree is made."""
        if row.state in ("synced", "cold"):
            subprocess.run(["sync"], check=True)
        if row.state == "cold":
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")
        if row.fs == "slow":
            self.slow.mount()


# ---------------------------------------------------------------------------------------------
# Trees

class Trees:
    """The trees of one size on one file system. Commands see them at src and dst; they are
    made and read back at gsrc and gdst, which differ on the waiting file system: there the
    generator and the comparison go straight to its backing folder, outside the waits."""

    def __init__(self, args, files, places, fs):
        self.args = args
        self.files = files
        self.places = places
        self.folders = max(1, files // args.files_per_folder)
        root, groot = places.roots[fs]
        self.treedir = root
        self.work = os.path.join(root, "w")
        self.gwork = os.path.join(groot, "w")
        self.src, self.gsrc = os.path.join(self.work, "src"), os.path.join(self.gwork, "src")
        self.dst, self.gdst = os.path.join(self.work, "out"), os.path.join(self.gwork, "out")
        # The other file system is reached through a link in the work folder, so that both
        # destinations are short paths of the same shape.
        self.xlink = os.path.join(args.workdir, "xfs")
        self.xdst = os.path.join(self.xlink, "out")
        if not os.path.islink(self.xlink) or os.readlink(self.xlink) != args.otherfs:
            if os.path.lexists(self.xlink):
                os.unlink(self.xlink)
            os.symlink(args.otherfs, self.xlink)
        self.now = int(time.time())  # one set of timestamps for every tree of this size
        self.made = {}  # shape: digest of the tree as made, taken when a walk needs it

    def fresh(self, row, dest, shape="tree", record=False):
        """A freshly made source tree and an empty destination, outside the timing."""
        clear_tree(self.gwork)
        clear_tree(self.xdst)
        os.makedirs(self.gwork)
        if shape == "chain":
            run_quiet([self.args.gen, self.gsrc, "--chain", str(self.args.depth), "60",
                       str(self.now)])
        else:
            run_quiet([self.args.gen, self.gsrc, str(self.files), str(self.folders), "60",
                       str(self.now)])
        if record and shape not in self.made:
            self.made[shape] = digest(snapshot(self.gsrc, shape))
        if dest == "same":
            os.makedirs(self.gdst)
        elif dest == "other":
            os.makedirs(self.xdst)
        self.places.before_run(row)

    def made_digest(self, shape):
        """The digest of a tree as made: every tree of this size and shape is the same."""
        return self.made.get(shape)

    def cleanup(self):
        clear_tree(self.gwork)
        clear_tree(self.xdst)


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
        r = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=err,
                             stdin=subprocess.DEVNULL)
        # For bench/run.sh, should this process die outright: the runner to stop.
        pidfile = os.path.join(MEASURE_DIR, "measure.pid")
        with open(pidfile, "w") as f:
            f.write("%d\n" % r.pid)
        try:
            r.wait()
        except BaseException:
            # Stopped: the runner takes the command's process group with it.
            r.terminate()
            r.wait()
            raise
        finally:
            os.unlink(pidfile)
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
    """One command of a row. kind: 'kolvex', 'peer' or 'baseline'. ref: its result is what
    Kolvex must leave. dest: 'none', 'same' or 'other'. find: the plain find that the threaded
    targets are set against. keeps: it leaves the tree as it found it (a walk), so the next run
    may start on the same tree."""

    def __init__(self, name, argv, kind, dest, ref=False, shell=False, display=None,
                 env=None, shape="tree", find=False, keeps=False, threads=None):
        self.name, self.argv, self.kind, self.dest = name, argv, kind, dest
        self.shape = shape
        self.ref, self.shell, self.display, self.env = ref, shell, display, env or {}
        self.find, self.keeps, self.threads = find, keeps, threads
        self.res = Result()

    def text(self):
        return self.argv if self.shell else " ".join(shlex.quote(a) for a in self.argv)


def kolvex_cmds(args, argv, dest, shape="tree", keeps=False):
    """The program's command, once per thread count of --threads; the thread switch, which
    older programs refuse as a parameter error, is passed only when asked for."""
    out = []
    for t in args.threadlist:
        name = args.label + ("" if t is None else " /threads:%d" % t)
        full = argv + args.extra + ([] if t is None else ["/threads:%d" % t])
        out.append(Cmd(name, full, "kolvex", dest, shape=shape, keeps=keeps, threads=t))
    return out


def new_files_usage(args, trees, row):
    """What the new files of a tree as made take on disk: the tree generator makes every other
    file new, each of the same few bytes, so one of them tells the size of all."""
    trees.fresh(row, "none")
    for folder, _, names in os.walk(trees.gsrc):
        for name in sorted(names):
            st = os.lstat(os.path.join(folder, name))
            if st.st_mtime > time.time() - 30 * 86400:
                return (trees.files // 2) * st.st_blocks * 512
    fail("no new file in the tree made for the quota row")


def build_cmds(args, trees, row, xdisplay):
    K = args.kolvex
    lab = args.label
    S, D, X = trees.src, trees.dst, trees.xdst
    c30f, c30r = cutoff(30)
    cwalk, cwalkr = cutoff(100000)
    q = shlex.quote
    nx, nf, nr = (peer_threads(args, row, t) for t in ("xargs", "fd", "rclone"))
    mode = row.mode
    if mode == "delete":
        return kolvex_cmds(args, [K, S, "/d", "30", "", "/auto"], "none") + [
            Cmd("find -delete", ["find", S, "-type", "f", "!", "-newermt", c30f, "-delete"],
                "peer", "none", ref=True, find=True),
            # find walks alone; the removals run in N processes beside it, 1,000 names each.
            # Names relative to the tree spare rm a lookup of every folder above it, which on
            # the waiting file system is a wait each.
            Cmd("find | xargs -P %d rm" % nx,
                "cd %s && find . -type f ! -newermt %s -print0 | xargs -0 -r -P %d -n 1000 "
                "rm -f --" % (q(S), q(c30f), nx), "peer", "none", shell=True, threads=nx),
            # fd walks and tests in N threads and N processes remove what it finds: twice as
            # fast here as its own -X rm, which removes everything in one process at the end.
            Cmd("fdfind -j %d | xargs -P %d rm" % (nf, nf),
                "cd %s && fdfind -u -t f --changed-before %s -j %d -0 . | xargs -0 -r -P %d "
                "-n 1000 rm -f --" % (q(S), q(c30f), nf, nf), "peer", "none", shell=True,
                threads=nf),
            Cmd("rclone delete --checkers %d" % nr,
                ["rclone", "delete", "--min-age", c30r, "--checkers", str(nr), S], "peer",
                "none", threads=nr),
        ]
    if mode == "move":
        return kolvex_cmds(args, [K, S, D, "30", "", "/auto"], "same") + [
            Cmd("rclone move --checkers %d --transfers %d" % (nr, nr),
                ["rclone", "move", "--min-age", c30r, "--checkers", str(nr), "--transfers",
                 str(nr), S, D], "peer", "same", threads=nr),
            Cmd("find | rsync --remove-source-files",
                "cd %s && find . -type f ! -newermt %s -print0 | rsync -a --from0 "
                "--files-from=- --remove-source-files . %s/" % (q(S), q(c30f), q(D)), "peer",
                "same", ref=True, shell=True),
            # Not a move peer: the cost of the system calls themselves (a rename costs about
            # an unlink), which the move target is set against.
            Cmd("find -delete (reference)", ["find", S, "-type", "f", "!", "-newermt", c30f,
                                             "-delete"], "baseline", "same", find=True),
        ]
    if mode == "copy":
        return kolvex_cmds(args, [K, S, D, "30", "", "/copy", "/auto"], "same") + [
            Cmd("find | cp -a --parents",
                "cd %s && find . -type f ! -newermt %s -print0 | xargs -0 -r cp -a --parents "
                "-t %s" % (q(S), q(c30f), q(D)), "peer", "same", ref=True, shell=True),
            Cmd("rclone copy", ["rclone", "copy", "--min-age", c30r, S, D], "peer", "same"),
        ]
    if mode == "xfs":
        return kolvex_cmds(args, [K, S, X, "30", "", "/auto"], "other") + [
            Cmd("rclone move", ["rclone", "move", "--min-age", c30r, S, X], "peer", "other"),
            # Owners, ACLs and attributes too, as Kolvex keeps them across file systems.
            Cmd("find | rsync -aAX --remove-source-files",
                "cd %s && find . -type f ! -newermt %s -print0 | rsync -aAX --from0 "
                "--files-from=- --remove-source-files . %s/" % (q(S), q(c30f), q(X)), "peer",
                "other", ref=True, shell=True),
        ]
    if mode == "walk":
        return kolvex_cmds(args, [K, S, "/d", "100000", "", "/auto"], "none", keeps=True) + [
            Cmd("find", ["find", S, "-type", "f", "!", "-newermt", cwalk], "peer", "none",
                ref=True, find=True, keeps=True),
            Cmd("fdfind -j %d" % nf, ["fdfind", "-u", "-t", "f", "--changed-before", cwalk,
                                      "-j", str(nf), ".", S], "peer", "none", keeps=True,
                threads=nf),
            Cmd("rclone lsf --checkers %d" % nr,
                ["rclone", "lsf", "-R", "--files-only", "--min-age", cwalkr, "--checkers",
                 str(nr), S], "peer", "none", keeps=True, threads=nr),
        ]
    if mode == "window":
        if not xdisplay:
            return None
        return [
            Cmd(lab + " headless", [K, S, "/d", "30", "", "/auto"], "peer", "none", ref=True),
            Cmd(lab + " on Xvfb", [K, S, "/d", "30", "", "/auto"], "kolvex", "none",
                display=xdisplay),
            # The window drawn where nobody sees it: what the window costs without a display.
            Cmd(lab + " Qt offscreen", [K, S, "/d", "30", "", "/auto"], "peer", "none",
                env={"QT_QPA_PLATFORM": "offscreen"}),
        ]
    if mode == "deep":
        # A chain of nested folders, each told from all the folders above it as it is entered.
        return kolvex_cmds(args, [K, S, "/d", "30", "", "/auto"], "none", shape="chain") + [
            Cmd("find -delete", ["find", S, "-type", "f", "!", "-newermt", c30f, "-delete"],
                "peer", "none", ref=True, shape="chain", find=True),
        ]
    if mode == "filters":
        walk = [K, S, "/d", "100000", "", "/auto"] + args.extra
        return [
            Cmd(lab + " ten excludes", walk + ["/exclude:" + p for p in TEN_EXCLUDES], "kolvex",
                "none", keeps=True),
            Cmd(lab + " walk", walk, "peer", "none", ref=True, keeps=True),
        ]
    if mode == "brake":
        # 100% never brakes: what is measured is the walk that counts before the sweep.
        delete = [K, S, "/d", "30", "", "/auto"] + args.extra
        return [
            Cmd(lab + " /max:100%", delete + ["/max:100%"], "kolvex", "none"),
            Cmd(lab, delete, "peer", "none", ref=True),
        ]
    if mode == "quota":
        # The quota is what the new files take, so the run deletes exactly what the plain delete
        # does: every old file, the last of them where the goal is met. Half the files are old,
        # all of one time, so the counting walks must split 500,000 ties by path.
        delete = [K, S, "/d", "30", "", "/auto"] + args.extra
        return [
            Cmd(lab + " /quota:", delete + ["/quota:%d" % new_files_usage(args, trees, row)],
                "kolvex", "none"),
            Cmd(lab, delete, "peer", "none", ref=True),
        ]
    if mode == "engine":
        if not args.engine_driver or os.path.realpath(args.engine_driver) == os.path.realpath(K):
            return None
        # The driver's entry point sweeps in one walk, as the window's button does: so does the
        # program here, or the row would weigh the walks, not what the program adds.
        return [
            Cmd(lab + " /threads:1", [K, S, "/d", "30", "", "/auto", "/threads:1"], "kolvex", "none"),
            Cmd("engine alone", [args.engine_driver, S, "/d", "30", ""], "peer", "none",
                ref=True),
        ]
    return None


def run_row(args, trees, row, cmds, timeout, runs):
    expected = None  # (src snapshot, dst snapshot) left by the find counterpart
    kolvex_snaps = []
    warnings = []
    kept = None  # the tree the last run left, when it left it as it was made
    t0 = time.time()
    for i in range(runs):
        # Take turns: each run starts with a different command, so none is always first.
        order = cmds[i % len(cmds):] + cmds[:i % len(cmds)]
        for c in order:
            if c.keeps and kept == (c.dest, c.shape):
                trees.places.before_run(row)
            else:
                trees.fresh(row, c.dest, c.shape, record=c.keeps)
            env = clean_env(c.display, c.env)
            dt, ru, rc, errtext = timed(c.argv, env, timeout, shell=c.shell)
            if rc != 0:
                fail("%s [%s] exited with %d:\n%s\n%s" % (c.name, row.key, rc, c.text(),
                                                          errtext[-2000:]))
            c.res.times.append(dt)
            c.res.rss_kb.append(ru.ru_maxrss)
            c.res.user.append(ru.ru_utime)
            c.res.sys.append(ru.ru_stime)
            line = "  %-16s run %d/%d  %-40s %8.3f s\n" % (row.key, i + 1, runs, c.name, dt)
            dst = trees.gdst if c.dest == "same" else trees.xdst if c.dest == "other" else None
            src = None
            kept = None
            if c.keeps:
                # The next run may start on this tree only if it is still the tree as made: a
                # tree is read back in less time than it is made again.
                src = snapshot(trees.gsrc, c.shape)
                if digest(src) == trees.made_digest(c.shape):
                    kept = (c.dest, c.shape)
            if c.kind == "baseline" or (c.kind == "peer" and not c.ref and i > 0):
                # Peers other than the counterpart are compared on the first run only.
                sys.stdout.write(line)
                continue
            snap = (src or snapshot(trees.gsrc, c.shape),
                    snapshot(dst, c.shape) if dst else None)
            if c.ref:
                if expected is not None and (digest(snap[0]) != digest(expected[0])):
                    fail("%s left a different tree from one run to the next [%s]" % (
                        c.name, row.key))
                expected = snap
            if c.kind == "kolvex":
                kolvex_snaps.append((c.name, snap))
            elif not c.ref and c.kind == "peer":
                kolvex_snaps.append(("peer", c.name, snap))
            sys.stdout.write(line)
            sys.stdout.flush()
        # Check after every round: Kolvex must leave what its find counterpart left.
        for s in kolvex_snaps:
            if s[0] == "peer":
                _, name, ps = s
                if digest(ps[0]) != digest(expected[0]) or (
                        ps[1] and digest(ps[1]) != digest(expected[1])):
                    w = ("WARNING: peer '%s' [%s] left a different tree from the find "
                         "counterpart: %s" % (name, row.key, explain(ps[0], expected[0])
                                              if digest(ps[0]) != digest(expected[0])
                                              else "destination: " + explain(ps[1],
                                                                             expected[1])))
                    if w not in warnings:
                        warnings.append(w)
                        say(w)
                continue
            name, ks = s
            if digest(ks[0]) != digest(expected[0]):
                fail("%s left a different SOURCE tree from %s [%s]: %s" % (
                    name, [c.name for c in cmds if c.ref][0], row.key,
                    explain(ks[0], expected[0])))
            if ks[1] is not None and digest(ks[1]) != digest(expected[1]):
                fail("%s left a different DESTINATION tree from %s [%s]: %s" % (
                    name, [c.name for c in cmds if c.ref][0], row.key,
                    explain(ks[1], expected[1])))
        kolvex_snaps = []
    trees.cleanup()
    left = expected[0][1]
    moved = expected[1][1] if expected[1] else 0
    return {"left": left, "dest_files": moved, "warnings": warnings, "runs": runs,
            "seconds": time.time() - t0}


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


def place_text(args, row):
    if row.fs == "slow":
        return "slow (%d µs a call)" % args.slow_delay_us
    return row.place


def summarise(args, size, rows_done):
    lines = []
    main = ["| mode | file system | %s (median s) | best peer | peer (median s) | %s ÷ best "
            "peer (median of pairs) | ÷ find | runs | target |" % (args.label, args.label),
            "|---|---|---:|---|---:|---:|---:|---:|---|"]
    detail = ["| row | command | median s | min s | max s | µs per file | user s | sys s | "
              "peak RSS MiB | %s ÷ this |" % args.label,
              "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    threads = ["| row | command | median s | ÷ %s | ÷ find | ÷ best peer |" % (
        "the first count" if args.threadlist[0] is None else "/threads:%d" % args.threadlist[0]),
        "|---|---|---:|---:|---:|---:|"]
    figures = {}
    for row, cmds, info in rows_done:
        ks = [c for c in cmds if c.kind == "kolvex"]
        k = ks[0]
        peers = [c for c in cmds if c.kind == "peer"]
        best = min(peers, key=lambda c: med(c.res.times))
        finds = [c for c in cmds if c.find]
        base = [c for c in cmds if c.kind == "baseline"]
        figures[row.key] = {"kolvex": med(k.res.times), "best": best.name,
                            "best_time": med(best.res.times), "ratio": pairwise(k, best),
                            "rss_kb": max(k.res.rss_kb), "mode": row.mode}
        for kk in ks:
            ratio = pairwise(kk, best)
            extra = ""
            if base and not base[0].find:
                extra = "; ÷ %s: **%.2f**" % (base[0].name, pairwise(kk, base[0]))
            main.append("| %s | %s | %s%s | %s | %s | **%.2f**%s | %s | %d | %s |" % (
                TITLES[row.mode], place_text(args, row),
                "" if len(ks) == 1 else md(kk.name) + ": ", fmt_s(med(kk.res.times)),
                md(best.name), fmt_s(med(best.res.times)), ratio, md(extra),
                "**%.2f**" % pairwise(kk, finds[0]) if finds else "—", info["runs"],
                row.target()))
            if len(ks) > 1:
                threads.append("| %s | %s | %s | %.2f | %s | %.2f |" % (
                    row.key, md(kk.name), fmt_s(med(kk.res.times)), pairwise(kk, k),
                    "%.2f" % pairwise(kk, finds[0]) if finds else "—", pairwise(kk, best)))
        files = 2 * args.depth if row.mode == "deep" else size  # a chain has two files a level
        for c in cmds:
            r = c.res
            detail.append("| %s | %s | %s | %s | %s | %.2f | %.3f | %.3f | %.1f | %s |" % (
                row.key, md(c.name), fmt_s(med(r.times)), fmt_s(min(r.times)),
                fmt_s(max(r.times)), med(r.times) / files * 1e6, med(r.user), med(r.sys),
                max(r.rss_kb) / 1024.0, "—" if c is k else "%.2f" % pairwise(k, c)))
        for c in cmds:
            if max(c.res.times) > 2 * med(c.res.times):
                info["warnings"].append("Note: one run of '%s' [%s] took %.2f s, more than twice "
                                        "its median (machine noise: the median leaves it out)."
                                        % (c.name, row.key, max(c.res.times)))
        for w in info["warnings"]:
            detail.append("")
            detail.append(w)
    lines.append("### %s files in %s folders" % (
        "{:,}".format(size), "{:,}".format(max(1, size // args.files_per_folder))))
    lines.append("")
    lines.extend(main)
    lines.append("")
    if len(threads) > 2:
        lines.append("Thread counts:")
        lines.append("")
        lines.extend(threads)
        lines.append("")
    lines.extend(detail)
    lines.append("")
    lines.append("Time each row took, making its trees and checking them included: " + "; ".join(
        "%s %s" % (row.key, minutes(info["seconds"])) for row, _, info in rows_done) + ".")
    lines.append("")
    return lines, figures


def minutes(seconds):
    return "%d s" % round(seconds) if seconds < 90 else "%.1f min" % (seconds / 60)


SCALED = ("delete", "walk", "move", "copy", "xfs")


def scaling(args, all_figures):
    sizes = sorted(all_figures)
    keys = []
    for s in sizes:
        for key, f in all_figures[s].items():
            if f["mode"] in SCALED and key not in keys:
                keys.append(key)
    lines = ["### Scaling (%s)" % args.label, "",
             "| files | row | µs per file | peak RSS MiB |", "|---:|---|---:|---:|"]
    for s in sizes:
        for key in keys:
            f = all_figures[s].get(key)
            if f:
                lines.append("| %s | %s | %.2f | %.1f |" % ("{:,}".format(s), key,
                                                          f["kolvex"] / s * 1e6,
                                                          f["rss_kb"] / 1024.0))
    if len(sizes) > 1:
        lo, hi = sizes[0], sizes[-1]
        both = [k for k in keys if k in all_figures[lo] and k in all_figures[hi]]
        if both:
            lines.append("")
            lines.append("| row | time per file, %s ÷ %s | peak RSS, %s ÷ %s |" % (
                "{:,}".format(hi), "{:,}".format(lo), "{:,}".format(hi), "{:,}".format(lo)))
            lines.append("|---|---:|---:|")
            for key in both:
                a, b = all_figures[lo][key], all_figures[hi][key]
                lines.append("| %s | %.2f (target ≤ 1.2) | %.2f (target ≤ 1.1) |" % (
                    key, (b["kolvex"] / hi) / (a["kolvex"] / lo), b["rss_kb"] / a["rss_kb"]))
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
        trees.fresh(row, c.dest, c.shape)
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
            row.key, md(c.name), total, total / trees.files,
            ", ".join("%s %.2f" % (k, v / trees.files) for k, v in top)))
        sys.stdout.write("  strace %-16s %-40s %d calls\n" % (row.key, c.name, total))
        sys.stdout.flush()
    trees.cleanup()
    return lines


# ---------------------------------------------------------------------------------------------

def first_line(argv):
    if not shutil.which(argv[0]):
        return argv[0] + " missing"
    out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout.splitlines()
    return out[0] if out else argv[0]


def place_lines(args, places):
    used = []
    for r in args.rowlist:
        if (r.fs, r.state) not in used:
            used.append((r.fs, r.state))
    states = {"synced": "each fresh tree synced to disk and left in the page cache (warm)",
              "cached": "each fresh tree left in the page cache",
              "cold": "each fresh tree synced to disk, then every cache dropped (sync; echo 3 > "
                      "/proc/sys/vm/drop_caches)"}
    out = []
    for fs in dict.fromkeys(f for f, _ in used):
        root = places.roots[fs][0]
        kind, opts = mount_of(root)
        what = {
            "loop": "a file system of the benchmark's own on a loop device (direct I/O) over an "
                    "image on %s (%s)" % (os.path.dirname(args.workdir) or "/",
                                          mount_of(os.path.dirname(args.workdir) or "/")[1]),
            "tmpfs": "a tmpfs of the benchmark's own",
            "host": "the benchmark's folder itself",
            "slow": "bench/slowfs.c, a FUSE pass-through of %s (tmpfs) where every request "
                    "waits %d µs, served by up to %d threads, mounted with %s, afresh before "
                    "every run" % (places.slow.backing, args.slow_delay_us, args.slow_threads,
                                   places.slow.options().split(",", 2)[2]) if places.slow else "",
        }[fs]
        out.append("- %s: %s, %s (%s), %s; before each run: %s" % (
            NAME_OF_FS[fs], root, kind, opts, what,
            "; or ".join("%s (%s)" % (states[s], "rows @" + NAME_OF_FS[fs] +
                                      ("" if s == DEFAULT_STATE[fs] else "-" + s))
                         for f, s in used if f == fs)))
    return out


def machine_lines(args, places):
    load = os.getloadavg()
    pt = {}
    for r in args.rowlist:
        if r.mode in ("delete", "walk", "move"):
            pt.setdefault(r.place, {})[r.mode] = ", ".join(
                "%s %d" % (t, peer_threads(args, r, t)) for t in
                {"delete": ("xargs", "fd", "rclone"), "walk": ("fd", "rclone"),
                 "move": ("rclone",)}[r.mode])
    return [
        "- date: %s" % datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M:%S %Z"),
        "- source: %s; program: %s%s" % (args.revision, args.kolvex,
                                         "; extra switches: " + " ".join(args.extra)
                                         if args.extra else ""),
        "- machine: %d CPUs (nproc), %s, kernel %s" % (os.cpu_count() or 0, cpu_model(),
                                                      platform.release()),
    ] + place_lines(args, places) + [
        "- other file system: %s, %s (%s)" % ((args.otherfs,) + mount_of(args.otherfs)),
        "- /tmp is %s, /dev/shm is %s" % (mount_of("/tmp")[0], mount_of("/dev/shm")[0]),
        "- time zone: %s" % (time.strftime("%Z %z")),
        "- load average at start: %.2f %.2f %.2f" % load,
        "- peers: %s" % "; ".join(first_line([t, "--version"])
                                  for t in ("find", "xargs", "fdfind", "cp", "rsync", "rclone")),
        "- peers' thread counts (xargs -P, fdfind -j, rclone --checkers and --transfers): "
        "%s%s" % ("; ".join("%s: %s" % (place, ", ".join("%s %s" % kv for kv in modes.items()))
                            for place, modes in pt.items()) or "none",
                  " (given with --peer-threads)" if args.peer_override else
                  " (fixed in bench.py)"),
    ]


def probe_switches(args):
    """A program that does not know a switch refuses it with status 2 before doing anything:
    better to learn that at once than after the first trees are made."""
    extra = args.extra + ([] if args.threadlist[0] is None and len(args.threadlist) == 1 else
                          ["/threads:%d" % next((t for t in args.threadlist if t), 1)])
    if not extra:
        return
    d = tempfile.mkdtemp(dir=args.workdir, prefix="probe")
    try:
        r = subprocess.run([args.kolvex, d, "/d", "30", "", "/auto"] + extra,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           env=clean_env(), stdin=subprocess.DEVNULL, timeout=60)
    finally:
        rmtree(d)
    if r.returncode == 2:
        fail("%s refuses %s (status 2, a parameter error): it does not know the switch yet; "
             "leave out --threads / --kolvex-extra\n%s" % (args.kolvex, " ".join(extra),
                                                           r.stdout[-1000:]))
    if r.returncode != 0:
        fail("%s with %s on an empty folder exited with %d:\n%s" % (
            args.kolvex, " ".join(extra), r.returncode, r.stdout[-1000:]))


def on_signal(signum, frame):
    # Unwinds like a failure, so that every file system is unmounted and daemon stopped.
    raise SystemExit(128 + signum)


def main():
    args = parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)
    places = Places(args)
    try:
        places.mount()
        run_all(args, places)
    finally:
        places.unmount()


def run_all(args, places):
    os.makedirs(args.otherfs, exist_ok=True)
    for fs, (root, _) in places.roots.items():
        if os.stat(root).st_dev == os.stat(args.otherfs).st_dev:
            fail("%s and %s are on the same file system" % (root, args.otherfs))
    global RCLONE_CONF, MEASURE, MEASURE_DIR
    MEASURE = args.measure
    MEASURE_DIR = args.workdir
    RCLONE_CONF = os.path.join(args.workdir, "rclone.conf")  # empty: no remotes, no notice
    open(RCLONE_CONF, "w").close()
    probe_switches(args)

    xproc, xdisplay = (None, None)
    if any(r.mode == "window" for r in args.rowlist) and not args.strace:
        xproc, xdisplay = start_xvfb()
    report = []
    all_figures = {}
    strace_lines = []
    busy_seen = {}
    started = time.time()
    try:
        for size in args.sizes:
            trees_of = {}
            say("== %s files in %d folders ==" % ("{:,}".format(size),
                                                 max(1, size // args.files_per_folder)))
            rows_done = []
            for row in args.rowlist:
                if row.mode == "deep" and size != args.sizes[0]:
                    continue
                # Rows held to small trees run at the sizes within their bound, or at the
                # smallest size when none is.
                if row.max_files and size > row.max_files and (
                        size != min(args.sizes) or any(s <= row.max_files for s in args.sizes)):
                    continue
                if row.fs not in trees_of:
                    trees_of[row.fs] = Trees(args, size, places, row.fs)
                trees = trees_of[row.fs]
                cmds = build_cmds(args, trees, row, xdisplay)
                if not cmds:
                    continue
                if args.strace:
                    strace_lines += strace_counts(args, trees, cmds, row)
                    continue
                say("-- %s under %s" % (row.key, trees.treedir))
                info = run_row(args, trees, row, cmds, timeout_for(args, row, size),
                               runs_for(args, row, size))
                rows_done.append((row, cmds, info))
                for n, k in busy_processes().items():
                    busy_seen[n] = busy_seen.get(n, 0) + k
            if not args.strace:
                lines, figures = summarise(args, size, rows_done)
                report += lines
                all_figures[size] = figures
    finally:
        if xproc:
            xproc.terminate()
            xproc.wait()

    out = ["## Machine", ""] + machine_lines(args, places)
    noisy = {n: k for n, k in busy_seen.items() if n not in ("python3", "bench.py", "find",
                                                             "bash", "sort")}
    out.append("- other processes seen running between rows: %s" % (
        ", ".join("%s ×%d" % kv for kv in sorted(noisy.items())) or "none"))
    out.append("- load average at end: %.2f %.2f %.2f" % os.getloadavg())
    out.append("- the whole run took %s" % minutes(time.time() - started))
    out += ["", "## Command", "", "```", args.command or " ".join(sys.argv), "```", ""]
    if args.strace:
        out += ["## System calls per file (strace -c -f, one run each)", "",
                "| row | command | calls | per file | most frequent, per file |",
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
