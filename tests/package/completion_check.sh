#!/usr/bin/env bash
# Drives the bash completion of quillmint-cli as bash-completion would, in a
# folder of files of many kinds: only sources and folders are offered.
# Usage: completion_check.sh COMPLETION_FILE
set -uo pipefail
completion=$1
bash_completion=/usr/share/bash-completion/bash_completion
[ -r "$bash_completion" ] || { echo "FAIL: bash-completion is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir books
touch Tales.fb2 Tales.fb2.zip NOTES.HTML page.htm letter.docx memo.rtf old.doc \
    notes.txt cover.jpg style.css book.epub
# shellcheck disable=SC1090
source "$bash_completion"
source "$completion"

# Prints what completing the words gives, one per line, sorted.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _quillmint_cli quillmint-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

status=0
expect() {
    local what=$1 want=$2
    shift 2
    local got
    got=$(complete_words "$@")
    if [ "$got" != "$(printf '%s\n' $want | sort)" ]; then
        echo "FAIL: $what: completing '$*' gave [$(echo $got)], expected [$want]" >&2
        status=1
    fi
}

expect "sources and folders" "NOTES.HTML Tales.fb2 Tales.fb2.zip books letter.docx memo.rtf old.doc page.htm" \
    quillmint-cli ""
expect "an option by its start" "--no-split-h1 --no-split-h2" quillmint-cli --no-s
expect "the output folder" "books" quillmint-cli -o ""
expect "a style sheet" "books style.css" quillmint-cli --css ""
expect "a cover picture" "books cover.jpg" quillmint-cli --cover ""
expect "no files for a title" "" quillmint-cli --title ""
exit $status
