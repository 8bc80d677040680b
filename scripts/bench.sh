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
# Word-processor books, when soffice (LibreOffice) is installed: five generated
# chapters (tests/bench/generate_docx_chapters.py, turned into .docx by one
# soffice run before timing) made into one book, `quillmint-cli --unify a.docx
# ... e.docx` against `pandoc -t epub2 -o book.epub a.docx ... e.docx`; then
# one book of every .docx under ../shared/corpus/docx when present. Their
# ratios get a geometric mean of their own: quillmint's time there is mostly
# LibreOffice's, which would blur the mean of quillmint's own converters.
# Both programs' books must hold the end of every generated chapter.
#
# Environment:
#   QM_CLI          quillmint binary (default build/bin/quillmint-cli)
#   BENCH_RUNS      runs per input and program; the median is shown (default 3)
#   BENCH_TIMEOUT   seconds before one run counts as failed (default 600)
#   BENCH_HTML_MB   text size of the generated page (default 6)
#   BENCH_FB2_MB    size of the generated book (default 4)
#   BENCH_DOCX_KB   text size of each generated .docx chapter (default 300)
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

# The five .docx chapters, written by one soffice run with a private profile.
docx=()
MakeDocxChapters() {
    local pages=() profile
    mapfile -t pages < <(python3 "$root/tests/bench/generate_docx_chapters.py" "$work/chapters" \
        --chapters 5 --chapter-kb "${BENCH_DOCX_KB:-300}")
    if ((${#pages[@]} != 5)); then
        echo "bench: generating the .docx chapters failed; the .docx book is skipped" >&2
        return
    fi
    profile=$(python3 -c 'import pathlib, sys; print(pathlib.Path(sys.argv[1]).as_uri())' "$work/soprofile")
    timeout "$limit" soffice --headless --norestore "-env:UserInstallation=$profile" \
        --convert-to "docx:MS Word 2007 XML" --outdir "$work/docx" "${pages[@]}" >"$work/soffice.log" 2>&1
    local p f
    for p in "${pages[@]}"; do
        f="$work/docx/$(basename "$p" .html).docx"
        [[ -s "$f" ]] || {
            echo "bench: soffice did not write $(basename "$f"); the .docx book is skipped" >&2
            sed 's/^/bench:   /' "$work/soffice.log" >&2
            docx=()
            return
        }
        docx+=("$f")
    done
}
corpus_docx=()
if command -v soffice >/dev/null; then
    MakeDocxChapters
    if [[ -d "$corpus/docx" ]]; then
        while IFS= read -r f; do corpus_docx+=("$f"); done < <(find "$corpus/docx" -type f -name '*.docx' | sort)
    fi
else
    echo "bench: soffice (LibreOffice) is not installed; the .docx books are skipped" >&2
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

# Texts every book of the current case must hold (set per case).
expect=()

# True when folder $1 holds exactly one book and it holds every text of expect.
GoodBook() {
    local books=() text m
    mapfile -t books < <(find "$1" -maxdepth 1 -name '*.epub')
    ((${#books[@]} == 1)) || return 1
    ((${#expect[@]})) || return 0
    text=$(unzip -p "${books[0]}" '*html' 2>/dev/null) || return 1
    for m in "${expect[@]}"; do
        grep -qF -- "$m" <<<"$text" || return 1
    done
}

# Median seconds of $runs runs of quillmint on the arguments (options, then
# sources), or "failed".
RunQuillmint() {
    local i t times=()
    for ((i = 0; i < runs; i++)); do
        rm -rf "$work/qout" "$work/qtemp"
        mkdir -p "$work/qout" "$work/qtemp"
        t=$(QUILLMINT_HOME="$work/home" TimeOnce "$cli" --temp-dir "$work/qtemp" -o "$work/qout" "$@") || {
            echo failed
            return
        }
        # A zero exit without a book, or with a book that lost text, is a failure too.
        GoodBook "$work/qout" || {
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

# Median seconds of $runs pandoc runs on the sources (several only for
# .docx, which pandoc concatenates into one book), or "failed".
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
    *.docx)
        dir="$work"
        args=(-f docx)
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
        t=$(cd "$dir" && TimeOnce pandoc "${args[@]}" -t epub2 -o "$work/pout/out.epub" "$@") || {
            echo failed
            return
        }
        GoodBook "$work/pout" || {
            echo failed
            return
        }
        times+=("$t")
    done
    printf '%s\n' "${times[@]}" | Median
}

HumanSize() { awk -v b="$1" 'BEGIN { if (b >= 1048576) printf "%.1f MB", b / 1048576; else printf "%.0f KB", b / 1024 }'; }

# Size is the source file alone, without its pictures (for a book of several
# sources, the sum of their sizes).
Row() { printf '%-44s %9s %10s %10s %8s\n' "$@"; }

# One row: $1 name, $2 size in bytes; quillmint runs on the arguments in
# qargs, pandoc on the sources in pargs; a ratio of both goes to the array
# named $3.
Measure() {
    local name="$1" size q p ratio
    local -n into="$3"
    size=$(HumanSize "$2")
    q=$(RunQuillmint "${qargs[@]}")
    p=$(RunPandoc "${pargs[@]}")
    ratio=-
    if [[ "$q" != failed && "$p" != failed ]]; then
        ratio=$(awk -v p="$p" -v q="$q" 'BEGIN { if (q > 0) printf "%.1f", p / q; else print "-" }')
        [[ "$ratio" != - ]] && into+=("$(awk -v p="$p" -v q="$q" 'BEGIN { print p / q }')")
    fi
    [[ "$q" != failed ]] && q=$(printf '%.3f' "$q")
    [[ "$p" != failed ]] && p=$(printf '%.3f' "$p")
    ((${#name} > 44)) && name="...${name: -41}"
    Row "$name" "$size" "$q" "$p" "$ratio"
}

TotalSize() { stat -c %s "$@" | awk '{ s += $1 } END { print s + 0 }'; }

# $1 what the ratios are of, then the ratios.
GeometricMean() {
    local what="$1"
    shift
    if (($#)); then
        printf '%s\n' "$@" |
            awk -v what="$what" '{ s += log($1) } END { printf "geometric mean ratio (pandoc / quillmint) over %d %s: %.1f\n", NR, what, exp(s / NR) }'
    else
        echo "geometric mean ratio over $what: none converted by both programs"
    fi
}

Row input size quillmint pandoc ratio
Row "$(printf '%.0s-' {1..44})" --------- ---------- ---------- --------
ratios=()
for input in "${inputs[@]}"; do
    name="${input#"$work/samples/"}"
    name="${name#"$corpus/"}"
    qargs=("$input")
    pargs=("$input")
    Measure "$name" "$(stat -c %s "$input")" ratios
done

docx_ratios=()
if ((${#docx[@]})); then
    qargs=(--unify "${docx[@]}")
    pargs=("${docx[@]}")
    expect=()
    for f in "${docx[@]}"; do expect+=("qm-bench-end-$(basename "$f" .docx)"); done
    Measure "${#docx[@]} generated .docx chapters, one book" "$(TotalSize "${docx[@]}")" docx_ratios
    expect=()
fi
if ((${#corpus_docx[@]})); then
    qargs=(--unify "${corpus_docx[@]}")
    pargs=("${corpus_docx[@]}")
    Measure "docx/*.docx (${#corpus_docx[@]}), one book" "$(TotalSize "${corpus_docx[@]}")" docx_ratios
fi

GeometricMean "HTML and FictionBook inputs" "${ratios[@]}"
if ((${#docx[@]} + ${#corpus_docx[@]})); then
    GeometricMean "word-processor books" "${docx_ratios[@]}"
fi
