#!/usr/bin/env bash
# Conversion benchmark: quillmint-cli against `pandoc -t epub2`, per book, as a
# library, against size, memory and the deflate floor. The harness and its
# settings (QM_CLI, BENCH_RUNS, BENCH_CORPUS, ...) are described at the top of
# tests/bench/bench_convert.py.
#
# Usage: scripts/bench.sh            (from anywhere; builds nothing)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exec python3 "$root/tests/bench/bench_convert.py" "$@"
