#!/usr/bin/env bash
# Conversion benchmark: quillmint-cli against `pandoc -t epub2` on the same inputs.
#
# Usage: scripts/bench.sh            (from anywhere; builds nothing)
#
# Inputs: a generated multi-megabyte web page with pictures and a generated
# FictionBook book (tests/bench/generate_samples.py), then every web page under
# ../shared/corpus/html and every .fb2 under ../shared/corpus/fb2 when present.
# Prints input, size, median seconds of each program, the ratio
# pandoc / quillmint, and the geometric mean of the ratios.
#
# Environment:
#   QM_CLI          quillmint binary (default build/bin/quillmint-cli)
#   BENCH_RUNS      runs per input and program; the median is shown (default 3)
#   BENCH_TIMEOUT   seconds before one run counts as failed (default 600)
#   BENCH_HTML_MB   text size of the generated page (default 6)
#   BENCH_FB2_MB    size of the generated book (default 4)
#   BENCH_CORPUS    corpus folder (default ../shared/corpus next to the repository)
set -uo pipefail
export LC_ALL=C.UTF-8 # decimal points in awk and printf

root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${QM_CLI:-build/bin/quillmint-cli}"
[[ "$cli" = /* ]] || cli="$root/$cli"
runs="${BENCH_RUNS:-3}"
limit="${BENCH_TIMEOUT:-600}"
corpus="${BENCH_CORPUS:-$root/../shared/corpus}"

if [[ ! -x "$cli" ]]; then
    echo "bench: $cli is missing; build it first (cmake --build build) or set QM_CLI" >&2
    exit 2
fi
if ! command -v pandoc >/dev/null; then
    echo "bench: pandoc is not installed; only quillmint is timed" >&2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/qm-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/samples" "$work/home"

python3 "$root/tests/bench/generate_samples.py" "$work/samples" \
    --html-mb "${BENCH_HTML_MB:-6}" --fb2-mb "${BENCH_FB2_MB:-4}" >/dev/null || {
    echo "bench: generating the samples failed" >&2
    exit 2
}

inputs=("$work/samples/large_page/large_page.html" "$work/samples/large_book.fb2")
if [[ -d "$corpus/html" ]]; then
    while IFS= read -r f; do inputs+=("$f"); done \
        < <(find "$corpus/html" -type f \( -name '*.html' -o -name '*.htm' \) | sort)
fi
if [[ -d "$corpus/fb2" ]]; then
    while IFS= read -r f; do inputs+=("$f"); done < <(find "$corpus/fb2" -type f -name '*.fb2' | sort)
fi

now() { date +%s.%N; }

# Seconds of one run of "$@" in the current shell's folder, or nothing on failure.
TimeOnce() {
    local start end
    start=$(now)
    timeout "$limit" "$@" >/dev/null 2>&1 || return 1
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

Median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Median seconds of $runs runs of the given program on one input, or "failed".
RunQuillmint() {
    local input="$1" i t times=()
    for ((i = 0; i < runs; i++)); do
        rm -rf "$work/qout" "$work/qtemp"
        mkdir -p "$work/qout" "$work/qtemp"
        t=$(QUILLMINT_HOME="$work/home" TimeOnce "$cli" --temp-dir "$work/qtemp" -o "$work/qout" "$input") || {
            echo failed
            return
        }
        # A zero exit without a book is a failure too.
        compgen -G "$work/qout/*.epub" >/dev/null || {
            echo failed
            return
        }
        times+=("$t")
    done
    printf '%s\n' "${times[@]}" | Median
}

# pandoc 2.17 stops with " not found in reftable" on FictionBook headings
# without ids (any section without an id); this filter gives them ids.
cat >"$work/ids.lua" <<'EOF'
local n = 0
function Header(h)
  if h.identifier == "" then n = n + 1; h.identifier = "qm-h" .. n end
  return h
end
EOF

# pandoc's FictionBook reader loads the cover from a file named like its
# binary, relative to the working folder: write that file into folder $2.
ExtractFb2Cover() {
    python3 - "$1" "$2" <<'EOF'
import base64, os, re, sys
data = open(sys.argv[1], "rb").read()
ref = re.search(rb'<coverpage>\s*<image[^>]*href="#([^"]+)"', data)
if ref:
    found = re.search(rb'<binary[^>]*id="' + re.escape(ref.group(1)) + rb'"[^>]*>([^<]*)<', data)
    if found:
        text = re.sub(rb"\s+", b"", found.group(1))
        name = os.path.basename(ref.group(1).decode("utf-8", "replace")) or "cover"
        with open(os.path.join(sys.argv[2], name), "wb") as f:
            f.write(base64.b64decode(text + b"=" * (-len(text) % 4)))
EOF
}

RunPandoc() {
    local input="$1" i t times=() dir args
    command -v pandoc >/dev/null || {
        echo failed
        return
    }
    case "$input" in
    *.fb2)
        dir="$work/pcwd"
        rm -rf "$dir" && mkdir -p "$dir"
        ExtractFb2Cover "$input" "$dir" 2>/dev/null
        args=(-f fb2 --lua-filter "$work/ids.lua")
        ;;
    *)
        # From the page's own folder, so relative pictures resolve.
        dir="$(dirname "$input")"
        args=(-f html)
        ;;
    esac
    for ((i = 0; i < runs; i++)); do
        rm -rf "$work/pout"
        mkdir -p "$work/pout"
        t=$(cd "$dir" && TimeOnce pandoc "${args[@]}" -t epub2 -o "$work/pout/out.epub" "$input") || {
            echo failed
            return
        }
        times+=("$t")
    done
    printf '%s\n' "${times[@]}" | Median
}

HumanSize() { awk -v b="$1" 'BEGIN { if (b >= 1048576) printf "%.1f MB", b / 1048576; else printf "%.0f KB", b / 1024 }'; }

# Size is the source file alone, without its pictures.
Row() { printf '%-44s %9s %10s %10s %8s\n' "$@"; }
Row input size quillmint pandoc ratio
Row "$(printf '%.0s-' {1..44})" --------- ---------- ---------- --------
ratios=()
for input in "${inputs[@]}"; do
    name="${input#"$work/samples/"}"
    name="${name#"$corpus/"}"
    size=$(HumanSize "$(stat -c %s "$input")")
    q=$(RunQuillmint "$input")
    p=$(RunPandoc "$input")
    ratio=-
    if [[ "$q" != failed && "$p" != failed ]]; then
        ratio=$(awk -v p="$p" -v q="$q" 'BEGIN { if (q > 0) printf "%.1f", p / q; else print "-" }')
        [[ "$ratio" != - ]] && ratios+=("$(awk -v p="$p" -v q="$q" 'BEGIN { print p / q }')")
    fi
    [[ "$q" != failed ]] && q=$(printf '%.3f' "$q")
    [[ "$p" != failed ]] && p=$(printf '%.3f' "$p")
    ((${#name} > 44)) && name="...${name: -41}"
    Row "$name" "$size" "$q" "$p" "$ratio"
done

if ((${#ratios[@]})); then
    printf '%s\n' "${ratios[@]}" |
        awk '{ s += log($1) } END { printf "geometric mean ratio (pandoc / quillmint) over %d inputs: %.1f\n", NR, exp(s / NR) }'
else
    echo "geometric mean ratio: no input converted by both programs"
fi
