#!/usr/bin/env python3
"""Conversion benchmark: quillmint-cli against `pandoc -t epub2`, and against itself.

    tests/bench/bench_convert.py        (or `make bench-convert`; builds nothing)

Every figure is a ratio of two measurements taken in this run, on this machine,
so the figures of different machines compare. Each program runs as its own
process, started by a small helper (run_measured.py) that takes its wall time
around os.wait4 and its peak memory from the ru_maxrss that os.wait4 reports
(children the program waited for included).

Sections:
  1. one book a source: every .fb2 under CORPUS/fb2 and every .html/.htm under
     CORPUS/html, one quillmint process against one pandoc process;
  2. the same sources as a library in one quillmint run against a pandoc loop;
  3. cost against size: text-only FictionBook books of S and 10*S MB;
  4. memory: the largest corpus source, and a huge generated source;
  5. the deflate floor: quillmint against `gzip -9` of the text of its own book;
  6. word-processor books (only with soffice installed);
  7. each .docx of CORPUS/docx read natively, by LibreOffice and by pandoc.
A summary of every target closes the output.

A book counts only when it holds text sampled from all over its source, so a
program cannot look fast by dropping text. A quillmint failure prints a FAIL
line and makes the exit status 1; a source pandoc cannot convert is left out
of the ratios, and the count of those left out is printed.

Environment:
  QM_CLI           quillmint binary (default build/bin/quillmint-cli)
  BENCH_RUNS       runs per measurement; the median time is shown (default 5)
  BENCH_TIMEOUT    seconds before one run counts as failed (default 600)
  BENCH_CORPUS     corpus folder (default ../shared/corpus next to the repository)
  BENCH_LINEAR_MB  size S of the small text-only book (default 2)
  BENCH_HUGE       0 skips the huge source
  BENCH_HUGE_MB    size of the huge source (default 200)
  BENCH_DOCX       0 skips the word-processor section
  BENCH_DOCX_KB    text size of each generated .docx chapter (default 300)
  BENCH_DOCX_RUNS  runs of each word-processor book (default 1: LibreOffice
                   takes tens of seconds a book)
"""

import base64
import codecs
import html
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

END_MARKER = "qm-bench-end-text"  # last paragraph of generate_samples.py's text-only books

# The bound each figure of the summary is held to.
TARGETS = {
    "median": ">= 10",
    "smallest": ">= 1",
    "library": ">= 30",
    "linear": "<= 11",
    "memory": "<= 0.5",
    "huge": "converts or refuses clearly",
    "deflate": "<= 2",
    "docx_seconds": "<= 0.1",
    "docx_ratio": ">= 10",
}


def Env(name, default):
    value = os.environ.get(name, "")
    return value if value != "" else default


RUNS = max(1, int(Env("BENCH_RUNS", "5")))
TIMEOUT = float(Env("BENCH_TIMEOUT", "600"))
CORPUS = os.path.abspath(Env("BENCH_CORPUS", os.path.join(ROOT, "..", "shared", "corpus")))
LINEAR_MB = float(Env("BENCH_LINEAR_MB", "2"))
HUGE = Env("BENCH_HUGE", "1") != "0"
HUGE_MB = float(Env("BENCH_HUGE_MB", "200"))
DOCX = Env("BENCH_DOCX", "1") != "0"
DOCX_KB = float(Env("BENCH_DOCX_KB", "300"))
DOCX_RUNS = max(1, int(Env("BENCH_DOCX_RUNS", "1")))

CLI = Env("QM_CLI", "build/bin/quillmint-cli")
if not os.path.isabs(CLI):
    CLI = os.path.join(ROOT, CLI)
PANDOC = shutil.which("pandoc")

failures = []  # quillmint failures: each makes the exit status 1
summary = []  # (what, figure, met or None)


def Say(text=""):
    print(text, flush=True)


def Fail(text):
    failures.append(text)
    Say("FAIL: " + text)


# ---------------------------------------------------------------- measuring


class Run:
    def __init__(self, code, seconds, peakKb, stderr):
        self.code = code  # exit code; negative for a signal; None after the time limit
        self.seconds = seconds
        self.peakMb = peakKb / 1024.0
        self.stderr = stderr

    def FirstErrorLine(self):
        for line in self.stderr.splitlines():
            if line.strip() and not line.startswith("[WARNING]"):
                return line.strip()
        return ""

    def Why(self):
        if self.code is None:
            return "no result after %.0f s" % TIMEOUT
        what = "killed by signal %d" % -self.code if self.code < 0 else "exit %d" % self.code
        line = self.FirstErrorLine()
        return what + (": " + line if line else "")


class Measurer:
    """The small process that starts and measures every command (run_measured.py)."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, "-I", "-S", os.path.join(HERE, "run_measured.py")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def Measure(self, command, cwd=None, env=None):
        with tempfile.NamedTemporaryFile(prefix="qm-bench-err.") as err:
            request = {"command": command, "cwd": cwd, "env": env, "stderr": err.name, "timeout": TIMEOUT}
            self.process.stdin.write(json.dumps(request) + "\n")
            self.process.stdin.flush()
            answer = json.loads(self.process.stdout.readline())
            text = err.read().decode("utf-8", "replace")
        return Run(answer["code"], answer["seconds"], answer["maxrss"], text)

    def Close(self):
        self.process.stdin.close()
        self.process.wait()


measurer = None


def Measure(command, cwd=None, env=None):
    """One process: wall seconds around its wait4, its peak memory, its exit."""
    return measurer.Measure(command, cwd, env)


class Series:
    """Runs of one command: the median time and the highest peak memory."""

    def __init__(self):
        self.runs = []
        self.problem = None  # why the series failed, or None

    def Add(self, run):
        self.runs.append(run)

    @property
    def ok(self):
        return self.problem is None and bool(self.runs)

    @property
    def seconds(self):
        return statistics.median(r.seconds for r in self.runs)

    @property
    def peakMb(self):
        return max(r.peakMb for r in self.runs)


def Fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# ---------------------------------------------------------------- text checks


DECLARED_ENCODING = (re.compile(rb'<\?xml[^>]*encoding=["\']([\w.:-]+)'),
                     re.compile(rb'<meta[^>]*charset=["\']?([\w.:-]+)', re.I))


def Encoding(data):
    """The encoding a source declares, as Python names it; UTF-8 without one."""
    for pattern in DECLARED_ENCODING:
        found = pattern.search(data[:8192])
        if found:
            try:
                return codecs.lookup(found.group(1).decode("ascii")).name
            except LookupError:
                break
    return "utf-8"


def Decode(data):
    return data.decode(Encoding(data), "replace")


def Utf8Copy(source, folder):
    """pandoc reads every source as UTF-8: a source in another encoding gets a
    UTF-8 copy that declares so (made before the timing, which leaves pandoc
    the parsing alone). Returns the path pandoc should read."""
    data = open(source, "rb").read()
    encoding = Encoding(data)
    if encoding == "utf-8":
        return source
    for pattern in DECLARED_ENCODING:
        data = pattern.sub(lambda m: m.group(0).replace(m.group(1), b"UTF-8"), data, count=1)
    copy = os.path.join(folder, os.path.basename(source))
    with open(copy, "wb") as f:
        f.write(data.decode(encoding, "replace").encode("utf-8"))
    return copy


def PlainText(markup):
    markup = re.sub(r"<!--.*?-->", " ", markup, flags=re.S)
    markup = re.sub(r"<(script|style|binary)\b.*?</\1\s*>", " ", markup, flags=re.S | re.I)
    text = html.unescape(re.sub(r"<[^>]*>", " ", markup))
    return text.replace("\u00ad", "")


def SourceWords(path, count=8):
    """Words of the source's text at even steps from its start to its end: a
    book that lost a stretch of text misses one of them."""
    text = Decode(open(path, "rb").read())
    # The text proper: a FictionBook's first body (its notes follow), a page's body.
    found = re.search(r"<body\b.*?</body\s*>", text, re.S | re.I)
    words = [w for w in re.findall(r"[^\W\d_]{5,}", PlainText(found.group(0) if found else text))
             if "\ufffd" not in w]
    if not words:
        return []
    picked = {words[(len(words) - 1) * k // (count - 1)] for k in range(count)}
    return sorted(picked)


def BookProblem(path, words):
    """Why the book at path is not a whole book of its source, or None. Reads
    one page at a time: a large book read whole would swell this process."""
    missing = set(words)
    try:
        with zipfile.ZipFile(path) as book:
            for name in book.namelist():
                if missing and name.lower().endswith((".html", ".xhtml", ".htm")):
                    text = PlainText(book.read(name).decode("utf-8", "replace"))
                    missing = {w for w in missing if w not in text}
    except (OSError, zipfile.BadZipFile) as e:
        return "not a readable book (%s)" % e
    if missing:
        missing = sorted(missing)
        return "lost text: %d of %d sampled words missing (%s)" % (
            len(missing), len(words), ", ".join(missing[:3]))
    return None


def Books(folder):
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".epub"))


# ---------------------------------------------------------------- the programs


class Bench:
    def __init__(self, work):
        self.work = work
        self.home = Fresh(os.path.join(work, "home"))
        self.env = dict(os.environ, HOME=self.home, QUILLMINT_HOME=self.home)
        self.luaFilter = os.path.join(work, "ids.lua")
        # pandoc 2.17 stops with " not found in reftable" on FictionBook
        # headings without ids (any section without an id): this gives them ids.
        with open(self.luaFilter, "w") as f:
            f.write('local n = 0\nfunction Header(h)\n'
                    '  if h.identifier == "" then n = n + 1; h.identifier = "qm-h" .. n end\n'
                    '  return h\nend\n')

    def Quillmint(self, arguments, out=None):
        """One quillmint run into a fresh output folder (returned with the run)."""
        out = Fresh(out or os.path.join(self.work, "qout"))
        temp = Fresh(os.path.join(self.work, "qtemp"))
        run = Measure([CLI, "-q", "--temp-dir", temp, "-o", out] + arguments, env=self.env)
        return run, out

    def QuillmintSeries(self, arguments, check, runs=RUNS, out=None):
        """check(folder) says why the books of a run are wrong, or None."""
        series = Series()
        for _ in range(runs):
            run, folder = self.Quillmint(arguments, out)
            if run.code != 0:
                series.problem = run.Why()
            else:
                series.problem = check(folder)
            if series.problem:
                return series
            series.Add(run)
        return series

    def PandocSeries(self, sources, check, runs=RUNS):
        series = Series()
        if not PANDOC:
            series.problem = "pandoc is not installed"
            return series
        first = sources[0]
        if first.endswith(".fb2"):
            # pandoc's FictionBook reader loads the cover from a file named
            # like its binary, relative to the working folder.
            cwd = Fresh(os.path.join(self.work, "pcwd"))
            ExtractFb2Cover(first, cwd)
            sources = [Utf8Copy(first, cwd)]
            options = ["-f", "fb2", "--lua-filter", self.luaFilter]
        elif first.endswith(".docx"):
            cwd = self.work
            options = ["-f", "docx"]
        else:
            # From the page's own folder, so relative pictures resolve.
            cwd = os.path.dirname(first)
            sources = [Utf8Copy(first, Fresh(os.path.join(self.work, "pcopy")))]
            options = ["-f", "html"]
        for _ in range(runs):
            out = Fresh(os.path.join(self.work, "pout"))
            run = Measure([PANDOC] + options + ["-t", "epub2", "-o", os.path.join(out, "book.epub")]
                          + sources, cwd=cwd)
            if run.code != 0:
                series.problem = run.Why()
            else:
                series.problem = check(out)
            if series.problem:
                return series
            series.Add(run)
        return series


def ExtractFb2Cover(source, folder):
    data = open(source, "rb").read()
    ref = re.search(rb'<coverpage>\s*<image[^>]*href="#([^"]+)"', data)
    if not ref:
        return
    found = re.search(rb'<binary[^>]*id="' + re.escape(ref.group(1)) + rb'"[^>]*>([^<]*)<', data)
    if found:
        text = re.sub(rb"\s+", b"", found.group(1))
        name = os.path.basename(ref.group(1).decode("utf-8", "replace")) or "cover"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(base64.b64decode(text + b"=" * (-len(text) % 4)))


def OneBook(words):
    """A check: the folder holds exactly one book, and it holds the words."""

    def Check(folder):
        books = Books(folder)
        if len(books) != 1:
            return "%d books written instead of 1" % len(books)
        return BookProblem(books[0], words)

    return Check


# ---------------------------------------------------------------- printing


def Size(bytes_):
    return "%.1f MB" % (bytes_ / 1048576) if bytes_ >= 1048576 else "%.0f KB" % (bytes_ / 1024)


def Seconds(series):
    return "%.3f" % series.seconds if series.ok else "-"


def Mb(series):
    return "%.1f" % series.peakMb if series.ok else "-"


def Short(name, width):
    return name if len(name) <= width else "..." + name[-(width - 3):]


def Ratio(value):
    return "%.1f" % value if value >= 1 else "%.2f" % value


def Verdict(key, figure):
    """Whether figure meets the target named key."""
    bound = TARGETS[key]
    op, number = bound.split()
    return figure >= float(number) if op == ">=" else figure <= float(number)


def Target(what, key, figure, text=None):
    met = None if figure is None else Verdict(key, figure)
    summary.append((what, TARGETS[key], text if text else ("-" if figure is None else Ratio(figure)), met))


def Heading(text):
    Say()
    Say(text)
    Say("=" * len(text))


# ---------------------------------------------------------------- sections


def Machine():
    def CpuModel():
        try:
            for line in open("/proc/cpuinfo"):
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
        except OSError:
            pass
        return platform.processor() or "unknown"

    def MemoryGb():
        try:
            for line in open("/proc/meminfo"):
                if line.startswith("MemTotal:"):
                    return "%.1f GB" % (int(line.split()[1]) / 1048576)
        except OSError:
            pass
        return "unknown"

    def FirstLine(command):
        try:
            out = subprocess.run(command, capture_output=True, text=True, timeout=60)
            return (out.stdout or out.stderr).splitlines()[0].strip()
        except (OSError, IndexError, subprocess.SubprocessError):
            return "unknown"

    Say("Conversion benchmark, %s" % time.strftime("%Y-%m-%d %H:%M"))
    Say("machine:   %s, %d cores (%d usable), %s memory, Linux %s" % (
        CpuModel(), os.cpu_count() or 0, len(os.sched_getaffinity(0)), MemoryGb(), platform.release()))
    Say("load:      %.2f %.2f %.2f (1, 5, 15 min averages at the start)" % os.getloadavg())
    Say("quillmint: %s (%s)" % (FirstLine([CLI, "--version"]), CLI))
    Say("pandoc:    %s" % (FirstLine([PANDOC, "--version"]) if PANDOC else "not installed"))
    Say("gzip:      %s" % FirstLine(["gzip", "--version"]))
    Say("runs:      %d per measurement (median time, highest peak memory)" % RUNS)
    floor = Measure(["true"])
    Say("memory:    peak of each process from wait4; its floor here is %.1f MB (what `true` shows)"
        % floor.peakMb)


def CorpusSources():
    found = []
    for sub, endings in (("fb2", (".fb2",)), ("html", (".html", ".htm"))):
        folder = os.path.join(CORPUS, sub)
        for dirpath, _, names in os.walk(folder):
            found += [os.path.join(dirpath, n) for n in names if n.lower().endswith(endings)]
    return sorted(found)


def PerBook(bench, sources):
    """Section 1; returns {source: (quillmint series, pandoc series)}."""
    Heading("1. One book a source: one quillmint process against one pandoc process")
    if not sources:
        Say("no corpus: %s/fb2 and %s/html hold no source; sections 1, 2 and 4 are skipped "
            "(BENCH_CORPUS sets the folder)" % (CORPUS, CORPUS))
        Target("per book: median ratio pandoc / quillmint", "median", None)
        Target("per book: smallest ratio", "smallest", None)
        return {}
    row = "%-40s %8s %11s %9s %7s %12s %9s"
    Say(row % ("source", "size", "quillmint s", "pandoc s", "ratio", "quillmint MB", "pandoc MB"))
    Say(row % ("-" * 40, "-" * 8, "-" * 11, "-" * 9, "-" * 7, "-" * 12, "-" * 9))
    results = {}
    notes = []
    for source in sources:
        name = os.path.relpath(source, CORPUS)
        check = OneBook(SourceWords(source))
        q = bench.QuillmintSeries([source], check)
        p = bench.PandocSeries([source], check)
        results[source] = (q, p)
        ratio = Ratio(p.seconds / q.seconds) if q.ok and p.ok else "-"
        pandocTime = Seconds(p) if p.ok else "pandoc failed"
        Say(row % (Short(name, 40), Size(os.path.getsize(source)), Seconds(q), pandocTime, ratio, Mb(q),
                   Mb(p)))
        if not q.ok:
            Fail("quillmint on %s: %s" % (name, q.problem))
        if not p.ok:
            notes.append("  pandoc failed on %s: %s" % (name, p.problem))
    both = [(s, p.seconds / q.seconds) for s, (q, p) in results.items() if q.ok and p.ok]
    Say()
    for note in notes:
        Say(note)
    pandocFailed = sum(1 for q, p in results.values() if not p.ok)
    quillmintFailed = sum(1 for q, p in results.values() if not q.ok)
    Say("%d source(s); %d in the ratios, %d left out (pandoc failed on %d, quillmint on %d)" % (
        len(sources), len(both), len(sources) - len(both), pandocFailed, quillmintFailed))
    if both:
        median = statistics.median(r for _, r in both)
        smallest = min(both, key=lambda b: b[1])
        Say("median ratio pandoc / quillmint: %s (target %s)" % (Ratio(median), TARGETS["median"]))
        Say("smallest ratio: %s, on %s (target: none below 1)" % (
            Ratio(smallest[1]), os.path.relpath(smallest[0], CORPUS)))
        Target("per book: median ratio pandoc / quillmint", "median", median)
        Target("per book: smallest ratio (%s)" % os.path.basename(smallest[0]), "smallest", smallest[1])
    else:
        Target("per book: median ratio pandoc / quillmint", "median", None)
        Target("per book: smallest ratio", "smallest", None)
    return results


def LibraryCheck(sources):
    words = {s: SourceWords(s) for s in sources}

    def Check(folder):
        books = Books(folder)
        if len(books) != len(sources):
            return "%d books written for %d sources" % (len(books), len(sources))
        byName = {os.path.basename(b): b for b in books}
        for source in sources:
            book = byName.get(os.path.splitext(os.path.basename(source))[0] + ".epub")
            if book:  # sources of the same name get numbered books: only the count tells
                problem = BookProblem(book, words[source])
                if problem:
                    return "%s: %s" % (os.path.basename(book), problem)
        return None

    return Check


def Library(bench, results):
    Heading("2. A library in one command: one quillmint run against a pandoc loop")
    if not results:
        Say("skipped: no corpus sources")
        Target("library: ratio pandoc loop / one quillmint run", "library", None)
        return
    sources = list(results)
    converted = [s for s, (q, p) in results.items() if q.ok and p.ok]
    jobs = "--jobs" in subprocess.run([CLI, "--help"], capture_output=True, text=True).stdout
    Say("quillmint -q -o OUT SOURCE1 SOURCE2 ... (one book each, %s); pandoc: the sum of its "
        "median times of section 1" % ("default --jobs" if jobs else "the cli has no --jobs"))
    row = "%-52s %8s %10s %9s"
    Say(row % ("run", "sources", "seconds", "peak MB"))
    Say(row % ("-" * 52, "-" * 8, "-" * 10, "-" * 9))

    def Time(what, subset, extra=()):
        series = bench.QuillmintSeries(list(extra) + subset, LibraryCheck(subset))
        Say(row % (what, len(subset), Seconds(series), Mb(series)))
        if not series.ok:
            Fail("%s: %s" % (what, series.problem))
        return series

    whole = Time("quillmint, one run, all sources", sources)
    inRatio = whole
    if len(converted) != len(sources) and converted:
        inRatio = Time("quillmint, one run, the sources pandoc converted", converted)
    if jobs:
        Time("quillmint --jobs 1, one run, all sources (information)", sources, ["--jobs", "1"])
    if not converted:
        Say("no source converted by both programs: no ratio")
        Target("library: ratio pandoc loop / one quillmint run", "library", None)
        return
    loop = sum(results[s][1].seconds for s in converted)
    Say(row % ("pandoc loop (sum of single runs)", len(converted), "%.3f" % loop,
               "%.1f" % max(results[s][1].peakMb for s in converted)))
    if len(converted) != len(sources):
        Say("%d sources left out of the ratio (a program failed on them in section 1)"
            % (len(sources) - len(converted)))
    if inRatio.ok:
        ratio = loop / inRatio.seconds
        Say("ratio pandoc loop / one quillmint run: %s (target %s)" % (Ratio(ratio), TARGETS["library"]))
        Target("library: ratio pandoc loop / one quillmint run", "library", ratio)
    else:
        Target("library: ratio pandoc loop / one quillmint run", "library", None)


def Generate(folder, megabytes, name):
    out = subprocess.run([sys.executable, os.path.join(HERE, "generate_samples.py"), folder, "--fb2-only",
                          "--no-pictures", "--fb2-mb", str(megabytes), "--fb2-name", name],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit("bench: generating %s failed:\n%s" % (name, out.stderr))
    return out.stdout.split("\n")[0]


def EndCheck(folder):
    books = Books(folder)
    if len(books) != 1:
        return "%d books written instead of 1" % len(books)
    return BookProblem(books[0], [END_MARKER])


def Linear(bench):
    """Section 3; returns the big book's quillmint series and its book, for section 5."""
    Heading("3. Cost grows linearly: text-only FictionBook books of S and 10*S MB")
    samples = Fresh(os.path.join(bench.work, "linear"))
    row = "%-30s %9s %11s %12s"
    Say(row % ("source", "size", "quillmint s", "quillmint MB"))
    Say(row % ("-" * 30, "-" * 9, "-" * 11, "-" * 12))
    found = []
    for megabytes, name in ((LINEAR_MB, "small_text.fb2"), (LINEAR_MB * 10, "big_text.fb2")):
        source = Generate(samples, megabytes, name)
        out = os.path.join(bench.work, "linear_out_" + name)
        series = bench.QuillmintSeries([source], EndCheck, out=out)
        Say(row % (name, Size(os.path.getsize(source)), Seconds(series), Mb(series)))
        if not series.ok:
            Fail("quillmint on %s: %s" % (name, series.problem))
        found.append((source, series, out))
    (small, qs, _), (big, qb, bigOut) = found
    if qs.ok and qb.ok:
        ratio = qb.seconds / qs.seconds
        Say("time ratio big / small: %s for %.1fx the bytes (target %s); peak memory %.1f MB -> %.1f MB"
            % (Ratio(ratio), os.path.getsize(big) / os.path.getsize(small), TARGETS["linear"], qs.peakMb,
               qb.peakMb))
        Target("linear: time of 10*S / time of S", "linear", ratio)
    else:
        Target("linear: time of 10*S / time of S", "linear", None)
    return qb, big, bigOut


def Memory(bench, results):
    Heading("4. Memory: the largest corpus source, and a huge generated source")
    both = [s for s, (q, p) in results.items() if q.ok and p.ok]
    if both:
        largest = max(results, key=os.path.getsize)
        source = max(both, key=os.path.getsize)
        if source != largest:
            Say("the largest source, %s, was left out (a program failed on it)" % os.path.relpath(largest, CORPUS))
        q, p = results[source]
        share = q.peakMb / p.peakMb
        Say("%s (%s): quillmint %.1f MB, pandoc %.1f MB, quillmint / pandoc %.2f (target %s)" % (
            os.path.relpath(source, CORPUS), Size(os.path.getsize(source)), q.peakMb, p.peakMb, share,
            TARGETS["memory"]))
        Target("memory: quillmint / pandoc peak, largest source", "memory", share)
    else:
        Say("no corpus source converted by both programs: no memory comparison")
        Target("memory: quillmint / pandoc peak, largest source", "memory", None)

    Say()
    if not HUGE:
        Say("huge source: skipped (BENCH_HUGE=0)")
        summary.append(("huge source: converts, or refuses with a message", TARGETS["huge"], "skipped", None))
        return
    folder = Fresh(os.path.join(bench.work, "huge"))
    started = time.perf_counter()
    source = Generate(folder, HUGE_MB, "huge_text.fb2")
    Say("huge source: generated text-only FictionBook of %s in %.0f s; quillmint alone, one run"
        % (Size(os.path.getsize(source)), time.perf_counter() - started))
    run, out = bench.Quillmint([source], os.path.join(bench.work, "huge_out"))
    os.remove(source)
    Say("  time %.2f s, peak memory %.1f MB, exit %s" % (
        run.seconds, run.peakMb, "none (stopped after %.0f s)" % TIMEOUT if run.code is None else run.code))
    line = run.FirstErrorLine()
    Say("  first line of standard error: %s" % (line if line else "(none)"))
    what = "huge source (%s): converts, or refuses with a message" % Size(HUGE_MB * 1048576)
    if run.code == 0:
        problem = EndCheck(out)
        if problem:
            Fail("quillmint on the huge source: exit 0 but %s" % problem)
            summary.append((what, TARGETS["huge"], "broken book", False))
        else:
            Say("  the book holds the source's last paragraph")
            summary.append((what, TARGETS["huge"], "converted", True))
    elif run.code is not None and run.code > 0 and line:
        Say("  refused")
        summary.append((what, TARGETS["huge"], "refused", True))
    else:
        Fail("quillmint on the huge source: %s" % run.Why())
        summary.append((what, TARGETS["huge"], "failed", False))
    shutil.rmtree(out, ignore_errors=True)


def Deflate(bench, big, source, out):
    Heading("5. Deflate floor: quillmint against gzip -9 of its own book's page text")
    books = Books(out) if os.path.isdir(out) else []
    if not big.ok or len(books) != 1:
        Say("skipped: no book of %s from section 3" % os.path.basename(source))
        Target("deflate: quillmint time / gzip -9 time", "deflate", None)
        return
    pages = os.path.join(bench.work, "pages.txt")
    with zipfile.ZipFile(books[0]) as book, open(pages, "wb") as f:
        for name in book.namelist():
            if name.lower().endswith((".html", ".xhtml")):
                f.write(book.read(name))
    series = Series()
    for _ in range(RUNS):
        series.Add(Measure(["gzip", "-9", "-c", pages]))
    gzipRun = series.runs[-1]
    if gzipRun.code != 0:
        Say("gzip failed: %s" % gzipRun.Why())
        Target("deflate: quillmint time / gzip -9 time", "deflate", None)
        return
    ratio = big.seconds / series.seconds
    Say("%s: quillmint %.3f s; gzip -9 -c of its %s of page text %.3f s; quillmint / gzip %s (target %s)" % (
        os.path.basename(source), big.seconds, Size(os.path.getsize(pages)), series.seconds, Ratio(ratio),
        TARGETS["deflate"]))
    Target("deflate: quillmint time / gzip -9 time", "deflate", ratio)


def MakeDocxChapters(work):
    pages = subprocess.run([sys.executable, os.path.join(HERE, "generate_docx_chapters.py"),
                            os.path.join(work, "chapters"), "--chapters", "5", "--chapter-kb", str(DOCX_KB)],
                           capture_output=True, text=True).stdout.split()
    if len(pages) != 5:
        Say("generating the .docx chapters failed; the generated .docx book is skipped")
        return []
    profile = "file://" + os.path.join(work, "soprofile")
    outdir = os.path.join(work, "docx")
    done = subprocess.run(["soffice", "--headless", "--norestore", "-env:UserInstallation=" + profile,
                           "--convert-to", "docx:MS Word 2007 XML", "--outdir", outdir] + pages,
                          capture_output=True, text=True, timeout=TIMEOUT)
    docx = [os.path.join(outdir, os.path.splitext(os.path.basename(p))[0] + ".docx") for p in pages]
    if not all(os.path.isfile(d) and os.path.getsize(d) for d in docx):
        Say("soffice did not write every chapter; the generated .docx book is skipped")
        Say(done.stdout + done.stderr)
        return []
    return docx


def WordProcessor(bench):
    Heading("6. Word-processor books (quillmint --unify against pandoc on the .docx files)")
    if not DOCX:
        Say("skipped (BENCH_DOCX=0)")
        return
    if not shutil.which("soffice"):
        Say("skipped: soffice (LibreOffice) is not installed")
        return
    cases = []
    docx = MakeDocxChapters(bench.work)
    if docx:
        markers = ["qm-bench-end-" + os.path.splitext(os.path.basename(d))[0] for d in docx]
        cases.append(("5 generated .docx chapters, one book", docx, markers))
    folder = os.path.join(CORPUS, "docx")
    corpusDocx = sorted(os.path.join(folder, n) for n in os.listdir(folder)
                        if n.endswith(".docx")) if os.path.isdir(folder) else []
    if corpusDocx:
        cases.append(("docx/*.docx (%d), one book" % len(corpusDocx), corpusDocx, []))
    row = "%-40s %8s %11s %9s %7s %12s %9s"
    Say(row % ("sources", "size", "quillmint s", "pandoc s", "ratio", "quillmint MB", "pandoc MB"))
    Say(row % ("-" * 40, "-" * 8, "-" * 11, "-" * 9, "-" * 7, "-" * 12, "-" * 9))
    for what, sources, words in cases:
        q = bench.QuillmintSeries(["--unify"] + sources, OneBook(words), runs=DOCX_RUNS)
        p = bench.PandocSeries(sources, OneBook(words), runs=DOCX_RUNS)
        ratio = Ratio(p.seconds / q.seconds) if q.ok and p.ok else "-"
        Say(row % (what, Size(sum(os.path.getsize(s) for s in sources)), Seconds(q),
                   Seconds(p) if p.ok else "pandoc failed", ratio, Mb(q), Mb(p)))
        if not q.ok:
            Fail("quillmint on %s: %s" % (what, q.problem))
        if not p.ok:
            Say("  pandoc failed: %s" % p.problem)
    Say("%d run(s) each (BENCH_DOCX_RUNS). quillmint's time here is mostly LibreOffice's, and its peak"
        % DOCX_RUNS)
    Say("memory may leave out LibreOffice, which runs in a sandbox; these ratios have no target")


def DocxOneByOne(bench):
    Heading("7. Each .docx alone: quillmint's own reader, through LibreOffice, and pandoc")
    folder = os.path.join(CORPUS, "docx")
    docx = sorted(os.path.join(folder, n) for n in os.listdir(folder)
                  if n.endswith(".docx")) if os.path.isdir(folder) else []
    if not docx:
        Say("skipped: no .docx in %s" % folder)
        return
    withOffice = DOCX and shutil.which("soffice")
    row = "%-40s %8s %9s %8s %9s %7s %9s %9s"
    Say(row % ("source", "size", "native s", "LO s", "pandoc s", "ratio", "native MB", "pandoc MB"))
    Say(row % ("-" * 40, "-" * 8, "-" * 9, "-" * 8, "-" * 9, "-" * 7, "-" * 9, "-" * 9))
    natives, ratios = [], []
    for source in docx:
        words = []
        n = bench.QuillmintSeries(["--word-processor", "native", source], OneBook(words))
        lo = (bench.QuillmintSeries(["--word-processor", "libreoffice", source], OneBook(words),
                                    runs=DOCX_RUNS) if withOffice else Series())
        p = bench.PandocSeries([source], OneBook(words))
        if n.ok:
            natives.append(n.seconds)
            if p.ok:
                ratios.append(p.seconds / n.seconds)
        else:
            Fail("quillmint (native) on %s: %s" % (source, n.problem))
        Say(row % (Short(os.path.basename(source), 40), Size(os.path.getsize(source)), Seconds(n),
                   Seconds(lo) if withOffice else "-", Seconds(p) if p.ok else "failed",
                   Ratio(p.seconds / n.seconds) if n.ok and p.ok else "-", Mb(n), Mb(p)))
    Say("median of %d run(s) natively and by pandoc, %d through LibreOffice (BENCH_DOCX_RUNS)"
        % (RUNS, DOCX_RUNS))
    if natives:
        Target("a typical .docx, the whole command (median over the documents), s", "docx_seconds",
               statistics.median(natives), "%.3f" % statistics.median(natives))
    if ratios:
        Target("a typical .docx against pandoc (median ratio)", "docx_ratio", statistics.median(ratios))


def Summary():
    Heading("Summary")
    row = "%-62s %-28s %-12s %s"
    Say(row % ("target", "bound", "figure", "verdict"))
    Say(row % ("-" * 62, "-" * 28, "-" * 12, "-" * 7))
    for what, bound, figure, met in summary:
        Say(row % (what, bound, figure, "no figure" if met is None else ("met" if met else "not met")))
    if failures:
        Say()
        Say("%d quillmint failure(s):" % len(failures))
        for f in failures:
            Say("  FAIL: " + f)


def main():
    if not (os.path.isfile(CLI) and os.access(CLI, os.X_OK)):
        sys.exit("bench: %s is missing; build it first (cmake --build build) or set QM_CLI" % CLI)
    os.environ["LC_ALL"] = "C.UTF-8"
    global measurer
    measurer = Measurer()
    started = time.perf_counter()
    Machine()
    if not PANDOC:
        Say("pandoc is not installed: every pandoc figure is missing")
    with tempfile.TemporaryDirectory(prefix="qm-bench.") as work:
        bench = Bench(work)
        sources = CorpusSources()
        results = PerBook(bench, sources)
        Library(bench, results)
        big, bigSource, bigOut = Linear(bench)
        Memory(bench, results)
        Deflate(bench, big, bigSource, bigOut)
        WordProcessor(bench)
        DocxOneByOne(bench)
    Summary()
    Say()
    Say("the benchmark took %.0f s" % (time.perf_counter() - started))
    measurer.Close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
