#!/usr/bin/env bash
# A short libFuzzer run of every fuzz target under ASan and UBSan. Builds the
# targets and the layers they link only, seeds each target from the project's
# own sample files and tests/fuzz/seeds/<target>/, and stops at the first
# finding, whose input is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${FUZZ_RUNS:-200000}
jobs=${JOBS:-$(nproc)}
build=build-fuzz

# -O1 with assertions: unoptimised code runs a few times fewer inputs.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQM_WERROR=ON -DQM_FUZZ=ON -DQM_SANITIZE=ON \
  -DQM_TESTS=ON -DQM_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets

# Sample files that show a target the shape of its input.
samples() {
  case "$1" in
    HTMLParsFuzz | PageCleanerFuzz | XhtmlFixerFuzz)
      ls tests/data/golden/*/*.html resources/samples/garden/*.html ;;
    FictionBookFuzz) ls resources/samples/fb2/*.fb2 ;;
    CssUrlFuzz) ls resources/*.css ;;
  esac
}

for source in tests/fuzz/*Fuzz.cpp; do
  name=$(basename "$source" .cpp)
  corpus=$build/corpus/$name
  seeds=$build/seeds/$name
  rm -rf "$seeds"
  mkdir -p "$corpus" "$seeds" "$build/artifacts"
  if [ -d "tests/fuzz/seeds/$name" ]; then
    cp tests/fuzz/seeds/"$name"/* "$seeds"/
  fi
  for sample in $(samples "$name"); do
    cp "$sample" "$seeds/$(echo "$sample" | tr / _)"
  done
  echo "== $name"
  "$build/bin/$name" -runs="$runs" -max_len=4096 -artifact_prefix="$build/artifacts/$name-" \
    "$corpus" "$seeds"
done
