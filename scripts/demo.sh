#!/usr/bin/env bash
# The main job on the bundled sample books: converts them into out/ and
# prints the path of every book written.
set -euo pipefail
cd "$(dirname "$0")/.."
samples=resources/samples
mkdir -p out
# The program's templates and settings live in out/home for the demo.
export QUILLMINT_HOME="$PWD/out/home"
cli=build/bin/quillmint-cli
status=0
"$cli" -o out --replace --unify --title "A Small Garden Book" --author "Quill Mint" \
    "$samples/garden/garden.html" "$samples/garden/harvest.html" || status=$?
"$cli" -o out --replace "$samples/fb2/lighthouse.fb2" || status=$?
exit $status
