#!/usr/bin/env bash
# Configures the project as a packager would (no options of ours, Debian's
# build type "None"): warnings must not be errors and the build type must be
# the one given; asked for, -Werror must be there.
# Usage: packager_build_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1
work=$2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
rm -rf "$work"
configure() {
    cmake -S "$source" -B "$work" -G Ninja -DQM_TESTS=OFF "$@" >"$work.log" 2>&1 ||
        { cat "$work.log" >&2; fail "cmake $* failed"; }
}
configure -DCMAKE_BUILD_TYPE=None
! grep -q -- "-Werror" "$work/build.ninja" || fail "warnings are errors by default"
grep -qx "CMAKE_BUILD_TYPE:STRING=None" "$work/CMakeCache.txt" || fail "the build type None was replaced"
configure -DQM_WERROR=ON
grep -q -- "-Werror" "$work/build.ninja" || fail "-DQM_WERROR=ON does not make warnings errors"
grep -qx "CMAKE_BUILD_TYPE:STRING=None" "$work/CMakeCache.txt" || fail "a reconfigure replaced the build type"
rm -rf "$work" "$work.log"
echo "packager build check passed"
