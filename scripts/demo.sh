#!/usr/bin/env bash
# The main job on the bundled sample books.
set -euo pipefail
cd "$(dirname "$0")/.."
build/bin/quillmint-cli --help
