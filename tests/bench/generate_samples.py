#!/usr/bin/env python3
"""Generates the large inputs of the conversion benchmark.

    generate_samples.py OUT_DIR [--html-mb 6] [--fb2-mb 4] [--seed 1]
                        [--fb2-only] [--no-pictures] [--fb2-name large_book.fb2]

writes
    OUT_DIR/large_page/large_page.html   web page with h1 chapters, h2 sections,
                                         tables, lists and pictures under images/
                                         (not with --fb2-only)
    OUT_DIR/large_book.fb2               FictionBook 2 book (UTF-8) with nested
                                         sections, poems, notes, PNG binaries
                                         and a cover

With --no-pictures the book is text only: parts of ten chapters of about 64 KB
each (some split into scenes), so a bigger book has more chapters rather than
longer ones, as a real library does; it is written as it is made, so hundreds
of megabytes need little memory, and its last paragraph is "qm-bench-end-text".
Prints the paths written, one a line.

Standard library only; the output is the same for the same seed.
"""

import argparse
import base64
import html
import os
import random
import struct
import zlib

# Latin, accented and Cyrillic words, so the text is real UTF-8.
BASE_WORDS = (
    "the river morning lantern quiet harbour stone meadow winter letter "
    "captain garden window silver forest journey candle village orchard "
    "café naïve façade résumé über straße smörgåsbord déjà "
    "книга дорога письмо город ветер река утро окно сад "
    "and of to in with under over between across beyond"
).split()


def MakeVocabulary(rng, count):
    letters = "abcdefghijklmnopqrstuvwxyz"
    words = list(BASE_WORDS)
    while len(words) < count:
        words.append("".join(rng.choice(letters) for _ in range(rng.randint(2, 11))))
    return words


def Sentence(rng, words, low=6, high=22):
    chosen = [rng.choice(words) for _ in range(rng.randint(low, high))]
    chosen[0] = chosen[0].capitalize()
    return " ".join(chosen) + rng.choice(".!?;")


# ---------------------------------------------------------------- pictures


def PngChunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def MakePng(rng, width, height):
    """An RGB picture: a shifted gradient with a band of noise (so it does not
    compress to nothing)."""
    base = bytearray()
    for x in range(width):
        base += bytes(((x * 3) & 255, (x * 7 + 40) & 255, (x * 11 + 90) & 255))
    base = bytes(base)
    noise = rng.randbytes(width * 3)
    rowLen = width * 3
    raw = bytearray()
    for y in range(height):
        shift = (y * 3) % rowLen
        row = base[shift:] + base[:shift]
        if (y // 16) % 4 == 1:
            k = (y * 5) % rowLen
            row = noise[k:] + noise[:k]
        raw += b"\x00" + row
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + PngChunk(b"IHDR", header)
        + PngChunk(b"IDAT", zlib.compress(bytes(raw), 6))
        + PngChunk(b"IEND", b"")
    )


def PictureSizes(rng, count):
    """A third of the pictures exceed 500x700, so resizing happens."""
    sizes = []
    for i in range(count):
        if i % 3 == 0:
            sizes.append((rng.randint(620, 1100), rng.randint(760, 1300)))
        else:
            sizes.append((rng.randint(40, 400), rng.randint(30, 500)))
    return sizes


# ---------------------------------------------------------------- HTML page


def HtmlParagraph(rng, words):
    parts = []
    for _ in range(rng.randint(3, 8)):
        text = html.escape(Sentence(rng, words))
        roll = rng.random()
        if roll < 0.15:
            parts.append("<b>" + text + "</b>")
        elif roll < 0.3:
            parts.append("<i>" + text + "</i>")
        elif roll < 0.36:
            parts.append('<span style="font-weight: bold; font-style: italic">' + text + "</span>")
        else:
            parts.append(text)
    return "<p>" + " ".join(parts) + "</p>\n"


def HtmlTable(rng, words):
    rows = ["<table border=\"1\">\n<tr><th>%s</th><th>%s</th><th>%s</th></tr>\n"
            % tuple(html.escape(rng.choice(words)) for _ in range(3))]
    for _ in range(rng.randint(3, 8)):
        rows.append("<tr>" + "".join("<td>%s</td>" % html.escape(Sentence(rng, words, 1, 4))
                                     for _ in range(3)) + "</tr>\n")
    rows.append("</table>\n")
    return "".join(rows)


def HtmlList(rng, words):
    tag = rng.choice(("ul", "ol"))
    items = "".join("<li>%s</li>\n" % html.escape(Sentence(rng, words, 2, 10))
                    for _ in range(rng.randint(3, 7)))
    return "<%s>\n%s</%s>\n" % (tag, items, tag)


def WriteHtmlPage(folder, rng, words, targetBytes, chapters=300, pictures=30, imgTags=60):
    pageDir = os.path.join(folder, "large_page")
    imageDir = os.path.join(pageDir, "images")
    os.makedirs(imageDir, exist_ok=True)
    names = []
    for i, (w, h) in enumerate(PictureSizes(rng, pictures)):
        name = "pic%02d.png" % (i + 1)
        with open(os.path.join(imageDir, name), "wb") as f:
            f.write(MakePng(rng, w, h))
        names.append(name)

    sectionsPerChapter = 3
    perSection = max(1, targetBytes // (chapters * sectionsPerChapter))
    # Picture tags spread evenly over the sections; each picture is used twice.
    totalSections = chapters * sectionsPerChapter
    imgAt = {(k * totalSections) // imgTags: names[k % len(names)] for k in range(imgTags)}

    out = [
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
        "<meta charset=\"utf-8\">\n<title>Generated benchmark page</title>\n"
        "<style>.note { font-style: italic } td { padding: 2px }</style>\n"
        "</head>\n<body>\n"
    ]
    section = 0
    for c in range(1, chapters + 1):
        out.append('<h1 id="ch%d">Chapter %d: %s</h1>\n' % (c, c, html.escape(Sentence(rng, words, 2, 5))))
        out.append(HtmlParagraph(rng, words))
        for s in range(1, sectionsPerChapter + 1):
            out.append("<h2>Section %d.%d %s</h2>\n" % (c, s, html.escape(rng.choice(words))))
            written = 0
            blocks = []
            if section in imgAt:
                blocks.append('<p><img src="images/%s" alt="figure %d"></p>\n' % (imgAt[section], section))
            while written < perSection:
                roll = rng.random()
                if roll < 0.08:
                    block = HtmlTable(rng, words)
                elif roll < 0.16:
                    block = HtmlList(rng, words)
                else:
                    block = HtmlParagraph(rng, words)
                blocks.append(block)
                written += len(block.encode("utf-8"))
            out.extend(blocks)
            section += 1
    out.append('<p class="note">End of the generated page.</p>\n</body>\n</html>\n')
    path = os.path.join(pageDir, "large_page.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(out))
    return path


# ---------------------------------------------------------------- FictionBook


def X(text):
    return html.escape(text, quote=False)


def Fb2Paragraph(rng, words, noteIds):
    parts = []
    for _ in range(rng.randint(3, 8)):
        text = X(Sentence(rng, words))
        roll = rng.random()
        if roll < 0.12:
            parts.append("<strong>" + text + "</strong>")
        elif roll < 0.24:
            parts.append("<emphasis>" + text + "</emphasis>")
        else:
            parts.append(text)
    if rng.random() < 0.05:
        noteIds.append("n%d" % (len(noteIds) + 1))
        parts.append('<a l:href="#%s" type="note">[%d]</a>' % (noteIds[-1], len(noteIds)))
    return "<p>" + " ".join(parts) + "</p>\n"


def Fb2Poem(rng, words):
    stanzas = []
    for _ in range(rng.randint(1, 3)):
        lines = "".join("<v>%s</v>\n" % X(Sentence(rng, words, 3, 7)) for _ in range(4))
        stanzas.append("<stanza>\n" + lines + "</stanza>\n")
    return ("<poem>\n<title><p>%s</p></title>\n%s<text-author>%s</text-author>\n</poem>\n"
            % (X(Sentence(rng, words, 1, 3)), "".join(stanzas), X(rng.choice(words).capitalize())))


def Fb2Leaf(rng, words, targetBytes, noteIds, picture):
    blocks = []
    if rng.random() < 0.3:
        blocks.append("<epigraph><p>%s</p><text-author>%s</text-author></epigraph>\n"
                      % (X(Sentence(rng, words)), X(rng.choice(words).capitalize())))
    if picture:
        blocks.append('<image l:href="#%s"/>\n' % picture)
    written = 0
    while written < targetBytes:
        roll = rng.random()
        if roll < 0.06:
            block = Fb2Poem(rng, words)
        elif roll < 0.1:
            block = "<empty-line/>\n<subtitle>%s</subtitle>\n" % X(Sentence(rng, words, 2, 5))
        elif roll < 0.13:
            block = "<cite>\n%s<text-author>%s</text-author>\n</cite>\n" % (
                Fb2Paragraph(rng, words, noteIds), X(rng.choice(words).capitalize()))
        else:
            block = Fb2Paragraph(rng, words, noteIds)
        blocks.append(block)
        written += len(block.encode("utf-8"))
    return "".join(blocks)


def WriteFb2Book(folder, rng, words, targetBytes, fileName="large_book.fb2", pictures=40):
    names = ["img%02d.png" % (i + 1) for i in range(pictures)]
    sizes = PictureSizes(rng, pictures)
    binaries = []
    for name, (w, h) in zip(names, sizes):
        binaries.append((name, MakePng(rng, w, h)))
    binaries.append(("cover.png", MakePng(rng, 600, 900)))
    pictureBytes = sum(len(data) * 4 // 3 for _, data in binaries)

    # Parts > chapters > (sometimes) scenes: sections nested two or three deep.
    parts, chaptersPerPart = 12, 8
    leaves = []
    for p in range(parts):
        for c in range(chaptersPerPart):
            leaves.append((p, c, rng.random() < 0.5))
    leafCount = sum(3 if deep else 1 for _, _, deep in leaves)
    textBytes = max(targetBytes - pictureBytes, targetBytes // 2)
    perLeaf = max(1, textBytes // leafCount)
    pictureAt = {(k * leafCount) // pictures: names[k] for k in range(pictures)}

    noteIds = []
    body = []
    leaf = 0
    for p in range(parts):
        body.append('<section id="part%d">\n<title><p>Part %d</p><p>%s</p></title>\n'
                    % (p + 1, p + 1, X(Sentence(rng, words, 2, 5))))
        for c in range(chaptersPerPart):
            deep = leaves[p * chaptersPerPart + c][2]
            body.append("<section>\n<title><p>Chapter %d.%d</p></title>\n" % (p + 1, c + 1))
            if deep:
                for s in range(3):
                    body.append("<section>\n<title><p>Scene %d</p></title>\n" % (s + 1))
                    body.append(Fb2Leaf(rng, words, perLeaf, noteIds, pictureAt.get(leaf)))
                    body.append("</section>\n")
                    leaf += 1
            else:
                body.append(Fb2Leaf(rng, words, perLeaf, noteIds, pictureAt.get(leaf)))
                leaf += 1
            body.append("</section>\n")
        body.append("</section>\n")

    notes = "".join('<section id="%s">\n<title><p>%d</p></title>\n<p>%s</p>\n</section>\n'
                    % (nid, i + 1, X(Sentence(rng, words))) for i, nid in enumerate(noteIds))

    out = [
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" '
        'xmlns:l="http://www.w3.org/1999/xlink">\n'
        "<description>\n<title-info>\n<genre>prose_classic</genre>\n"
        "<author><first-name>Ada</first-name><middle-name>Q.</middle-name>"
        "<last-name>Marlow</last-name></author>\n"
        "<author><first-name>Борис</first-name><last-name>Ветров</last-name></author>\n"
        "<book-title>Generated benchmark book</book-title>\n"
        "<annotation><p>%s</p><p>%s</p></annotation>\n"
        '<coverpage><image l:href="#cover.png"/></coverpage>\n'
        "<lang>en</lang>\n</title-info>\n"
        "<document-info><author><nickname>generator</nickname></author>"
        "<date>2026-01-01</date><id>quillmint-bench-1</id><version>1.0</version></document-info>\n"
        "</description>\n" % (X(Sentence(rng, words)), X(Sentence(rng, words))),
        "<body>\n<title><p>Generated benchmark book</p></title>\n",
        "".join(body),
        "</body>\n",
        '<body name="notes">\n<title><p>Notes</p></title>\n' + notes + "</body>\n",
    ]
    for name, data in binaries:
        out.append('<binary id="%s" content-type="image/png">\n' % name)
        out.append(base64.encodebytes(data).decode("ascii"))
        out.append("</binary>\n")
    out.append("</FictionBook>\n")
    path = os.path.join(folder, fileName)
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(out))
    return path


END_MARKER = "qm-bench-end-text"


def WriteTextFb2Book(path, rng, words, targetBytes, chapterBytes=64 * 1024, poolSize=4096):
    """Draws the paragraphs from a pool made once: per-word dice would take
    minutes for hundreds of megabytes."""
    noteIds = []
    pool = [Fb2Poem(rng, words) if i % 25 == 0 else Fb2Paragraph(rng, words, noteIds)
            for i in range(poolSize)]
    # The pool's note references point at notes that every book gets.
    notes = "".join('<section id="%s">\n<title><p>%d</p></title>\n<p>%s</p>\n</section>\n'
                    % (nid, i + 1, X(Sentence(rng, words))) for i, nid in enumerate(noteIds))
    poolSizes = [len(block.encode("utf-8")) for block in pool]
    chapters = max(1, round(targetBytes / chapterBytes))
    chaptersPerPart = 10
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" '
                'xmlns:l="http://www.w3.org/1999/xlink">\n'
                "<description>\n<title-info>\n<genre>prose_classic</genre>\n"
                "<author><first-name>Ada</first-name><last-name>Marlow</last-name></author>\n"
                "<book-title>Generated text-only benchmark book</book-title>\n"
                "<lang>en</lang>\n</title-info>\n"
                "<document-info><author><nickname>generator</nickname></author>"
                "<date>2026-01-01</date><id>quillmint-bench-text</id><version>1.0</version>"
                "</document-info>\n</description>\n"
                "<body>\n<title><p>Generated text-only benchmark book</p></title>\n")
        for c in range(chapters):
            if c % chaptersPerPart == 0:
                if c:
                    f.write("</section>\n")
                f.write('<section id="part%d">\n<title><p>Part %d</p></title>\n'
                        % (c // chaptersPerPart + 1, c // chaptersPerPart + 1))
            f.write("<section>\n<title><p>Chapter %d</p></title>\n" % (c + 1))
            scenes = 3 if rng.random() < 0.3 else 1
            for s in range(scenes):
                if scenes > 1:
                    f.write("<section>\n<title><p>Scene %d</p></title>\n" % (s + 1))
                written = 0
                while written < chapterBytes // scenes:
                    k = rng.randrange(poolSize)
                    f.write(pool[k])
                    written += poolSizes[k]
                if scenes > 1:
                    f.write("</section>\n")
            f.write("</section>\n")
        f.write("<p>%s</p>\n</section>\n</body>\n" % END_MARKER)
        f.write('<body name="notes">\n<title><p>Notes</p></title>\n' + notes + "</body>\n")
        f.write("</FictionBook>\n")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("--html-mb", type=float, default=6.0, help="text size of the page")
    parser.add_argument("--fb2-mb", type=float, default=4.0, help="size of the book")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--fb2-only", action="store_true", help="write only the FictionBook book")
    parser.add_argument("--no-pictures", action="store_true", help="a text-only FictionBook book")
    parser.add_argument("--fb2-name", default="large_book.fb2", help="file name of the book")
    args = parser.parse_args()

    os.makedirs(args.out_dir, exist_ok=True)
    rng = random.Random(args.seed)
    words = MakeVocabulary(rng, 4000)
    if not args.fb2_only:
        print(WriteHtmlPage(args.out_dir, rng, words, int(args.html_mb * 1024 * 1024)))
    fb2Bytes = int(args.fb2_mb * 1024 * 1024)
    if args.no_pictures:
        print(WriteTextFb2Book(os.path.join(args.out_dir, args.fb2_name), rng, words, fb2Bytes))
    else:
        print(WriteFb2Book(args.out_dir, rng, words, fb2Bytes, args.fb2_name))


if __name__ == "__main__":
    main()
