#!/usr/bin/env bash
# The manual pages and the bash completion against the programs' own --help:
# every option either side must be on the other, the completion must offer
# exactly the source extensions the help lists, and the pages must render
# without a warning.
# Usage: docs_check.sh BIN_DIR GENERATED_DIR
set -euo pipefail
bin=$1
generated=$2
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# The options a page's OPTIONS section describes: the tag lines after .TP,
# where "\-\-name" is how roff spells them.
page_options() {
    awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH / { on = 0 } on && prev == ".TP" { print } { prev = $0 }' "$1" |
        grep -oE '\\-(\\-)?[a-zA-Z][-a-zA-Z0-9\\]*' |
        sed 's/\\//g' | sort -u
}
help_options() {
    grep -E '^ +-' | grep -oE '(^|[ ,])--?[a-zA-Z][-a-zA-Z0-9]*' | tr -d ' ,' | sort -u
}

check_page() {
    local page=$1 help_text=$2
    local in_help in_page
    in_help=$(help_options <<<"$help_text")
    in_page=$(page_options "$page")
    [ -n "$in_help" ] || fail "no options read from the help of $(basename "$page")"
    for option in $in_help; do
        grep -qxF -- "$option" <<<"$in_page" || fail "$(basename "$page") lacks $option"
    done
    for option in $in_page; do
        grep -qxF -- "$option" <<<"$in_help" || fail "$(basename "$page") has $option, --help does not"
    done
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
}

cli_help=$("$bin/quillmint-cli" --help)
check_page "$generated/man/quillmint-cli.1" "$cli_help"
# Qt's own options (-platform and the like) are left to Qt's documentation.
desktop_help=$(QT_QPA_PLATFORM=offscreen "$bin/quillmint" --help)
check_page "$generated/man/quillmint.1" "$desktop_help"

# The completion offers the same options and source extensions as the help.
completion="$generated/completion/quillmint-cli"
offered=$(grep -oE "compgen -W '[^']*'" "$completion" | sed "s/compgen -W '//; s/'$//" | tr ' ' '\n' | sort -u)
for option in $(help_options <<<"$cli_help"); do
    grep -qxF -- "$option" <<<"$offered" || fail "the completion does not offer $option"
done
for option in $offered; do
    grep -qE -- "(^|[ ,])$option( |,|$)" <<<"$cli_help" || fail "the completion offers $option, --help does not"
done
help_exts=$(sed -n '2,/^$/p' <<<"$cli_help" | grep -oE '\.[a-z0-9]+[,)]' | tr -d '.,)' | sort -u)
completion_exts=$(grep -oE "_filedir '@\([a-z0-9|]+\)'$" "$completion" | tail -1 |
    sed "s/_filedir '@(//; s/)'$//" | tr '|' '\n' | sort -u)
[ -n "$help_exts" ] || fail "no source extensions read from --help"
[ "$help_exts" = "$completion_exts" ] ||
    fail "the completion filters '$(echo $completion_exts)', the help lists '$(echo $help_exts)'"
for ext in $help_exts; do
    grep -qF ".$ext" "$generated/man/quillmint-cli.1" || fail "quillmint-cli.1 does not name .$ext sources"
done
exit $status
