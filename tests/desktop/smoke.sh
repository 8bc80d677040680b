#!/usr/bin/env bash
# Starts the real desktop program on a virtual X server with the ordinary X11
# platform plugin, converts a sample book and expects a clean exit with the
# book written and no working folder left behind.
set -euo pipefail
program=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/out" "$work/tmp"
printf '[Edits]\nE_Path=%s/out/\n[AdvSett]\nTempDir=%s/tmp/\n[Main]\nTitle=0\n' \
    "$work" "$work" > "$work/home/quillmint.ini"
QUILLMINT_HOME="$work/home" QT_QPA_PLATFORM=xcb timeout 120 \
    xvfb-run -a -s "-screen 0 1024x768x24" "$program" --convert --quit-when-done "$sample"
book="$work/out/$(basename "${sample%.*}").epub"
if [ ! -s "$book" ]; then
    echo "no book at $book; the output folder holds:" >&2
    ls -la "$work/out" >&2
    exit 1
fi
if [ -e "$work/tmp/quillmint" ]; then
    echo "the working folders were left behind" >&2
    exit 1
fi
grep -q '^\[Position\]' "$work/home/quillmint.ini"
echo "smoke: $book"
