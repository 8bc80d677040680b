#!/usr/bin/env bash
# Builds the Debian package from the built tree, checks it with lintian,
# unpacks it into a scratch root and uses the programs from there: the
# packaged files must be complete on their own, where the system looks.
# Usage: package_check.sh BUILD_DIR WORK_DIR VERSION
set -euo pipefail
build=$1
work=$2
version=$3
app_id=io.github.quillmint.quillmint
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work/out" "$work/tmp"

# The package, from what is built: no second build.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack could not make the package"; }
deb=$(ls "$work"/cpack/quillmint_"$version"_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Depends Recommends Installed-Size

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
# Computed from the binaries: the programs' Qt and the module's libvips.
for lib in libc6 libqt6widgets6 libvips42 libzip4; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
for name in libreoffice-writer bubblewrap python3-uno; do
    [[ $recommends == *"$name"* ]] || fail "Recommends lacks $name: $recommends"
    [[ $depends != *"$name"* ]] || fail "$name must not be a hard dependency"
done

# Errors and warnings fail; the informational tags are shown.
lintian --fail-on error,warning --tag-display-limit 0 --display-info "$deb" | tee "$work/lintian.log" ||
    fail "lintian reports errors or warnings"

root="$work/root"
dpkg-deb -x "$deb" "$root"
usr="$root/usr"
for file in bin/quillmint-cli bin/quillmint lib/$multiarch/quillmint/libquillmint_pictures.so \
    share/quillmint/quillmint_en.rtf share/quillmint/quillmint.rtf \
    share/quillmint/quillmint_en.lng share/quillmint/quillmint_ru.lng \
    share/man/man1/quillmint-cli.1.gz share/man/man1/quillmint.1.gz \
    share/metainfo/$app_id.metainfo.xml share/applications/$app_id.desktop \
    share/icons/hicolor/scalable/apps/quillmint.svg \
    share/bash-completion/completions/quillmint-cli \
    share/doc/quillmint/copyright share/doc/quillmint/changelog.gz; do
    [ -f "$usr/$file" ] || fail "the package lacks /usr/$file"
done

appstreamcli validate --no-net "$usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "appstreamcli rejects the AppStream file"
# The AppStream file's desktop entry and icon as installed beside it.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli rejects the installed tree"
out=$(desktop-file-validate "$usr/share/applications/$app_id.desktop" 2>&1) &&
    [ -z "$out" ] || fail "desktop-file-validate: $out"

# Every type the entry opens is one the system's MIME database knows, so the
# file manager offers the program for it.
mime_types=$(sed -n 's/^MimeType=//p' "$usr/share/applications/$app_id.desktop" | tr ';' ' ')
[ -n "$mime_types" ] || fail "the desktop entry names no MIME types"
for type in $mime_types; do
    [ -f "/usr/share/mime/$type.xml" ] || grep -q "^$type " /usr/share/mime/aliases ||
        fail "the MIME database does not know $type"
done
for type in application/x-fictionbook+xml application/x-zip-compressed-fb2; do
    [[ " $mime_types " == *" $type "* ]] || fail "the desktop entry does not open $type"
done

"$usr/bin/quillmint-cli" --version | grep -qF "$version" || fail "--version does not say $version"

# A FictionBook book with a picture larger than the book allows, so that it
# must be scaled by the module found in its installed place.
python3 - "$work/big-picture.fb2" <<'PY'
import base64, struct, sys, zlib
w, h = 1000, 1400
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (x * 255 // w, y * 255 // h, 120))
               for y in range(h))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
book = f"""<?xml version="1.0" encoding="UTF-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><genre>prose</genre><author><first-name>Ann</first-name><last-name>Teller</last-name></author>
<book-title>A Large Picture</book-title><lang>en</lang></title-info></description>
<body><section><title><p>One</p></title><p>Before the picture.</p>
<image l:href="#big.png"/><p>After it.</p></section></body>
<binary id="big.png" content-type="image/png">{base64.b64encode(png).decode()}</binary>
</FictionBook>
"""
open(sys.argv[1], "w").write(book)
PY
# As a user runs it: no QUILLMINT_HOME, so the settings go to ~/.config even
# though the programs' folder is writable here.
export HOME="$work/user" TMPDIR="$work/tmp"
unset QUILLMINT_HOME XDG_CONFIG_HOME
mkdir -p "$HOME"
LD_DEBUG=files "$usr/bin/quillmint-cli" -o "$work/out" "$work/big-picture.fb2" \
    >"$work/cli.out" 2>"$work/cli.err" || { cat "$work/cli.err" >&2; fail "quillmint-cli failed"; }
book="$work/out/big-picture.epub"
[ -s "$book" ] || fail "no book at $book"
# The loader names every place tried; a link map only for the file it mapped.
grep -q "file=$usr/lib/$multiarch/quillmint/libquillmint_pictures.so .*generating link map" "$work/cli.err" ||
    fail "the picture module was not loaded from /usr/lib/$multiarch/quillmint of the package"
python3 - "$book" <<'PY' || fail "the picture was not scaled into 500 x 700"
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    pngs = [n for n in z.namelist() if n.endswith(".png")]
    assert pngs, z.namelist()
    for n in pngs:
        w, h = struct.unpack(">II", z.read(n)[16:24])
        print(n, w, h)
        assert w <= 500 and h <= 700 and (w, h) != (1000, 1400)
PY
java -jar /usr/share/java/epubcheck.jar "$book" >"$work/epubcheck.log" 2>&1 ||
    { cat "$work/epubcheck.log" >&2; fail "EPUBCheck rejects $book"; }

# The desktop program, on the offscreen platform, builds the same book.
desktop_home="$work/desktop-home"
mkdir -p "$desktop_home" "$work/desktop-out"
printf '[Edits]\nE_Path=%s/desktop-out/\n[Main]\nTitle=0\n' "$work" >"$desktop_home/quillmint.ini"
QUILLMINT_HOME="$desktop_home" QT_QPA_PLATFORM=offscreen timeout 120 \
    "$usr/bin/quillmint" --convert --quit-when-done "$work/big-picture.fb2" ||
    fail "the desktop program did not finish cleanly"
[ -s "$work/desktop-out/big-picture.epub" ] || fail "the desktop program wrote no book"
# Its texts come from the packaged language files: the same window drawn in
# English and then in Russian must differ.
pictures_home="$work/pictures-home"
mkdir -p "$pictures_home"
for language in en ru; do
    if [ $language = ru ]; then
        sed -i 's/^RBEn=1$/RBEn=0/; s/^RBRu=0$/RBRu=1/' "$pictures_home/quillmint.ini"
        grep -qx 'RBRu=1' "$pictures_home/quillmint.ini" || fail "the first start saved no language choice"
    fi
    QUILLMINT_HOME="$pictures_home" QT_QPA_PLATFORM=offscreen timeout 120 \
        "$usr/bin/quillmint" --window-pictures "$work/pictures/$language" ||
        fail "the desktop program could not draw its window ($language)"
    [ -s "$work/pictures/$language/main-converter.png" ] || fail "no picture of the window ($language)"
done
! cmp -s "$work/pictures/en/main-converter.png" "$work/pictures/ru/main-converter.png" ||
    fail "the Russian window looks English: the language file was not found"

[ -f "$HOME/.config/quillmint/quillmint.ini" ] || fail "no settings in ~/.config/quillmint"
[ -f "$HOME/.config/quillmint/templates/style.css" ] || fail "no templates in ~/.config/quillmint"
# Nothing was written next to the programs.
leftovers=$(find "$root" -newer "$deb" ! -type d)
[ -z "$leftovers" ] || fail "files appeared in the installed tree: $leftovers"
echo "package check passed"
