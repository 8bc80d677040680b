"""Runs the benchmark's commands and reports their wall time and peak memory.

Reads one request a line on standard input, a JSON object
    {"command": [...], "cwd": str|null, "env": {...}|null, "stderr": path, "timeout": seconds}
and answers each with one line
    {"code": exit code (negative for a signal), or null after the timeout,
     "seconds": wall time around os.wait4, "maxrss": the child's peak in KB}

Why a process of its own: Linux gives an exec'd child a peak memory of at
least that of the process that started it, so the benchmark, which reads
whole books, would lift every small figure to its own size. This process stays
small (start it with python3 -I -S) and so sets a low floor.
"""

import json
import os
import subprocess
import sys
import threading
import time


def Run(request):
    with open(request["stderr"], "wb") as err:
        start = time.perf_counter()
        try:
            process = subprocess.Popen(request["command"], cwd=request.get("cwd"), env=request.get("env"),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        except OSError as e:
            err.write(("cannot start %s: %s\n" % (request["command"][0], e)).encode())
            return {"code": 127, "seconds": 0.0, "maxrss": 0}
        timedOut = threading.Event()

        def Stop():
            timedOut.set()
            process.kill()

        timer = threading.Timer(request["timeout"], Stop)
        timer.start()
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        timer.cancel()
        code = os.waitstatus_to_exitcode(status)
        process.returncode = code  # already reaped: Popen must not wait for it again
    return {"code": None if timedOut.is_set() else code, "seconds": seconds, "maxrss": usage.ru_maxrss}


def main():
    for line in sys.stdin:
        if line.strip():
            sys.stdout.write(json.dumps(Run(json.loads(line))) + "\n")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
