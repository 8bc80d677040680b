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

# The desktop program converts a sample book too, on the offscreen platform,
# and saves pictures of its window and dialogs into out/pictures/en/; then the
# same pictures with the Russian interface into out/pictures/ru/.
desktop_home="$PWD/out/desktop-home"
mkdir -p "$desktop_home" out/desktop
printf '[Edits]\nE_Path=%s/out/desktop/\n[AdvSett]\nreplace=1\n[Main]\nTitle=0\n' "$PWD" \
    > "$desktop_home/quillmint.ini"
QUILLMINT_HOME="$desktop_home" QT_QPA_PLATFORM=offscreen build/bin/quillmint --convert \
    --window-pictures out/pictures/en "$samples/fb2/lighthouse.fb2" 2>/dev/null || status=$?
russian_home="$PWD/out/desktop-home-ru"
mkdir -p "$russian_home"
printf '[RadioButtons]\nRBEn=0\nRBRu=1\n[Edits]\nE_Path=%s/out/desktop/\n' "$PWD" \
    > "$russian_home/quillmint.ini"
QUILLMINT_HOME="$russian_home" QT_QPA_PLATFORM=offscreen build/bin/quillmint \
    --window-pictures out/pictures/ru "$samples/fb2/lighthouse.fb2" 2>/dev/null || status=$?
ls out/desktop/*.epub out/pictures/*/*.png
exit $status
