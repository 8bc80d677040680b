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

# The desktop program converts a batch too, on the offscreen platform: three
# sample books, a file that is not a book and one that is missing, so that
# the pictures show the progress bar during the batch and the summary of
# what failed. It saves pictures of its window and dialogs into
# out/pictures/en/, then the same with the Russian interface into
# out/pictures/ru/. Such a batch exits 1 by design; the pictures are checked.
printf 'This is not a FictionBook book.\n' > out/not-a-book.fb2
batch=("$samples/fb2/lighthouse.fb2" "$samples/garden/garden.html"
       "$samples/garden/harvest.html" out/not-a-book.fb2 out/missing.html)
for lang in en ru; do
  home="$PWD/out/desktop-home-$lang"
  mkdir -p "$home" out/desktop
  options='RBEn=1\nRBRu=0'
  [ "$lang" = ru ] && options='RBEn=0\nRBRu=1'
  printf "[RadioButtons]\n$options\n[Edits]\nE_Path=%s/out/desktop/\n[AdvSett]\nreplace=1\n[Main]\nTitle=0\n" \
      "$PWD" > "$home/quillmint.ini"
  rm -f out/pictures/$lang/*.png
  QUILLMINT_HOME="$home" QT_QPA_PLATFORM=offscreen build/bin/quillmint --convert \
      --window-pictures out/pictures/$lang "${batch[@]}" 2>/dev/null || true
  for picture in progress failure-summary main-converter main-settings book-info; do
    if [ ! -s out/pictures/$lang/$picture.png ]; then
      echo "demo: no picture out/pictures/$lang/$picture.png" >&2
      status=1
    fi
  done
done
ls out/desktop/*.epub out/pictures/*/*.png
exit $status
