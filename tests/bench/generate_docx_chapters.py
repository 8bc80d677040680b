#!/usr/bin/env python3
"""Generates the web-page chapters of the benchmark's word-processor book.

    generate_docx_chapters.py OUT_DIR [--chapters 5] [--chapter-kb 300] [--seed 2]

writes OUT_DIR/a.html, OUT_DIR/b.html, ... : one chapter each, with an h1
title, h2 sections, bold and italic runs, tables, lists and pictures. The
pictures are data: URLs, so a word processor that converts the pages to .docx
embeds them instead of linking to files. Each chapter ends with the paragraph
"qm-bench-end-<letter>", so a book can be checked for every chapter.
Prints the paths written, one a line.

Standard library only; the output is the same for the same seed.
"""

import argparse
import base64
import html
import os
import random
import string

from generate_samples import HtmlList, HtmlParagraph, HtmlTable, MakePng, MakeVocabulary, Sentence


def EndMarker(letter):
    return "qm-bench-end-" + letter


def PictureTag(rng, number):
    # Every third picture is larger than the default 500x700, so it is resized.
    if number % 3 == 0:
        width, height = rng.randint(620, 900), rng.randint(760, 1000)
    else:
        width, height = rng.randint(80, 400), rng.randint(60, 450)
    data = base64.b64encode(MakePng(rng, width, height)).decode("ascii")
    return '<p><img src="data:image/png;base64,%s" width="%d" height="%d" alt="figure %d"></p>\n' % (
        data, width, height, number)


def WriteChapter(path, rng, words, number, letter, targetBytes, sections=12, pictures=3):
    perSection = max(1, targetBytes // sections)
    pictureAt = {(k * sections) // pictures for k in range(pictures)}
    out = [
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Chapter %d</title>\n</head>\n<body>\n" % number,
        "<h1>Chapter %d: %s</h1>\n" % (number, html.escape(Sentence(rng, words, 2, 5))),
        HtmlParagraph(rng, words),
    ]
    tables = 0
    for s in range(sections):
        out.append("<h2>Section %d.%d %s</h2>\n" % (number, s + 1, html.escape(rng.choice(words))))
        if s in pictureAt:
            out.append(PictureTag(rng, number * 100 + s))
        written = 0
        while written < perSection:
            roll = rng.random()
            # At least one table a chapter, whatever the dice say.
            if roll < 0.05 or (tables == 0 and s == sections // 2):
                block = HtmlTable(rng, words)
                tables += 1
            elif roll < 0.1:
                block = HtmlList(rng, words)
            else:
                block = HtmlParagraph(rng, words)
            out.append(block)
            written += len(block.encode("utf-8"))
    out.append("<p>%s</p>\n</body>\n</html>\n" % EndMarker(letter))
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(out))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("--chapters", type=int, default=5, choices=range(1, 27))
    parser.add_argument("--chapter-kb", type=float, default=300.0, help="text size of each chapter")
    parser.add_argument("--seed", type=int, default=2)
    args = parser.parse_args()

    os.makedirs(args.out_dir, exist_ok=True)
    rng = random.Random(args.seed)
    words = MakeVocabulary(rng, 4000)
    for i in range(args.chapters):
        letter = string.ascii_lowercase[i]
        path = os.path.join(args.out_dir, letter + ".html")
        WriteChapter(path, rng, words, i + 1, letter, int(args.chapter_kb * 1024))
        print(path)


if __name__ == "__main__":
    main()
