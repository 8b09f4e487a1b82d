#!/usr/bin/env python3
"""Writes the text-folding tables that private words are compared through.

The program folds text for private words the same way in its two halves:

    fold(text) = remove_marks(base_letter(case_fold(NFD(text))))

NFD is canonical decomposition; case_fold is Unicode full case folding (CaseFolding.txt, status C
and F, not the Turkic T); base_letter sends the few letters with a stroke that have no
decomposition (ø đ ħ ı ŀ ł ŧ) to their base letter; remove_marks drops every combining mark
(general category M: Mn, Mc, Me).

Since canonical reordering only moves marks among marks, the fold of a text is the fold of each of
its code points in turn, so the engine keeps one table, code point -> folded text
(src/activity/text_fold_table.inc; Hangul syllables, whose decomposition is arithmetic, stay in
code). The page decomposes with String.prototype.normalize('NFD') and drops marks with /\\p{M}/u,
so its table holds only base_letter(case_fold(c)) for the code points that NFD leaves as they
are (page/src/actividad/case-fold-table.js).

Reads the Unicode Character Database as Debian's `unicode-data` package installs it.

    tools/unicode/fold_table.py [--ucd /usr/share/unicode] [--check]

--check compares the committed files with what would be written and fails on a difference.
"""

import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
ENGINE_TABLE = ROOT / "src/activity/text_fold_table.inc"
PAGE_TABLE = ROOT / "page/src/actividad/case-fold-table.js"

BASE_LETTERS = {0xF8: 0x6F, 0x111: 0x64, 0x127: 0x68, 0x131: 0x69, 0x140: 0x6C, 0x142: 0x6C,
                0x167: 0x74}

HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3


def read_ucd(ucd):
    categories, decompositions = {}, {}
    version = None
    range_start = None
    for line in (ucd / "UnicodeData.txt").read_text(encoding="utf-8").splitlines():
        fields = line.split(";")
        cp = int(fields[0], 16)
        name, category, decomposition = fields[1], fields[2], fields[5]
        if name.endswith(", First>"):
            range_start = cp
            continue
        first = range_start if name.endswith(", Last>") else cp
        range_start = None
        for c in range(first, cp + 1):
            categories[c] = category
        if decomposition and not decomposition.startswith("<"):
            decompositions[cp] = [int(x, 16) for x in decomposition.split()]
    folds = {}
    for line in (ucd / "CaseFolding.txt").read_text(encoding="utf-8").splitlines():
        if line.startswith("# CaseFolding-"):
            version = line[len("# CaseFolding-"):].removesuffix(".txt").strip()
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        code, status, mapping = [f.strip() for f in line.split(";")[:3]]
        if status in ("C", "F"):
            folds[int(code, 16)] = [int(x, 16) for x in mapping.split()]
    return version, categories, decompositions, folds


def nfd(cp, decompositions):
    if HANGUL_FIRST <= cp <= HANGUL_LAST:
        raise ValueError("Hangul syllables are decomposed in code")
    if cp not in decompositions:
        return [cp]
    return [x for part in decompositions[cp] for x in nfd(part, decompositions)]


def build(ucd):
    version, categories, decompositions, folds = read_ucd(ucd)
    is_mark = lambda c: categories.get(c, "Cn").startswith("M")

    def page_fold(c):  # base_letter(case_fold(c))
        return [BASE_LETTERS.get(y, y) for y in folds.get(c, [c])]

    engine, page = {}, {}
    for c in range(0x110000):
        if 0xD800 <= c <= 0xDFFF or HANGUL_FIRST <= c <= HANGUL_LAST:
            continue
        # The page folds only decomposed text: what decomposes never reaches its table.
        folded_page = page_fold(c)
        if folded_page != [c] and nfd(c, decompositions) == [c]:
            page[c] = folded_page
        folded = [y for x in nfd(c, decompositions) for y in page_fold(x) if not is_mark(y)]
        if folded != [c]:
            engine[c] = folded
    # The page folds after NFD and never decomposes again: case folding must not give back
    # anything that decomposes, or the two halves would part.
    for c, out in page.items():
        for y in out:
            assert nfd(y, decompositions) == [y], f"U+{c:04X} folds to decomposable U+{y:04X}"
    # The engine keeps at most three code points per entry.
    assert max(len(v) for v in engine.values()) <= 3
    return version, engine, page


def runs(mapping):
    """Groups a code point -> code points mapping into runs (first, count, step, kind, value):
    every step-th code point from first maps either to itself plus a delta (kind 'delta', one
    code point out) or to the same text (kind 'text'). Code points between a run's members map to
    themselves."""
    out = []
    for c in sorted(mapping):
        value = mapping[c]
        if out:
            run = out[-1]
            first, count, step, kind, v = run
            last = first + (count - 1) * step
            gap = c - last
            if count == 1 and gap in (1, 2):
                prev = mapping[first]
                if len(prev) == 1 and len(value) == 1 and prev[0] - first == value[0] - c:
                    out[-1] = [first, 2, gap, "delta", prev[0] - first]
                    continue
                if prev == value:
                    out[-1] = [first, 2, gap, "text", prev]
                    continue
            elif count > 1 and gap == step:
                if kind == "delta" and len(value) == 1 and value[0] - c == v:
                    run[1] += 1
                    continue
                if kind == "text" and value == v:
                    run[1] += 1
                    continue
        if len(value) == 1:
            out.append([c, 1, 1, "delta", value[0] - c])
        else:
            out.append([c, 1, 1, "text", value])
    return out


def engine_source(version, engine):
    pool, offsets, rows = [], {}, []
    for first, count, step, kind, value in runs(engine):
        if kind == "delta":
            rows.append(f"    {{0x{first:04X}, {count}, {step}, false, {value}}},")
        else:
            key = tuple(value)
            if key not in offsets:
                offsets[key] = len(pool)
                pool.extend(value)
            packed = offsets[key] | (len(value) << 24)
            rows.append(f"    {{0x{first:04X}, {count}, {step}, true, 0x{packed:X}}},")
    pool_rows = [", ".join(f"0x{x:04X}" for x in pool[i:i + 8]) + "," for i in
                 range(0, len(pool), 8)]
    return "\n".join([
        "// Generated by tools/unicode/fold_table.py from the Unicode Character Database "
        f"{version}; do not edit.",
        "// clang-format off",
        "",
        f"constexpr const char* kFoldUnicodeVersion = \"{version}\";",
        "",
        "// Code points that fold to other text, grouped into runs; see FoldRun.",
        "constexpr FoldRun kFoldRuns[] = {",
        *rows,
        "};",
        "",
        "// The texts of the runs whose members all fold to the same text.",
        "constexpr char32_t kFoldTexts[] = {",
        *("    " + r for r in pool_rows),
        "};",
        "",
    ])


def page_source(version, page):
    rows = []
    for first, count, step, kind, value in runs(page):
        if kind == "delta":
            rows.append(f"  [0x{first:04x}, {count}, {step}, {value}],")
        else:
            text = "".join(f"\\u{{{x:x}}}" for x in value)
            rows.append(f"  [0x{first:04x}, {count}, {step}, '{text}'],")
    return "\n".join([
        "// Generated by tools/unicode/fold_table.py from the Unicode Character Database "
        f"{version}; do not edit.",
        "// Full case folding, then letters with a stroke to their base letter, as runs",
        "// [first, count, step, delta or text]: every step-th code point from first folds to",
        "// itself plus delta, or to the text.",
        f"export const FOLD_UNICODE_VERSION = '{version}';",
        "",
        "export const CASE_FOLD_RUNS = [",
        *rows,
        "];",
        "",
    ])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", type=pathlib.Path, default=pathlib.Path("/usr/share/unicode"))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    version, engine, page = build(args.ucd)
    outputs = {ENGINE_TABLE: engine_source(version, engine), PAGE_TABLE: page_source(version, page)}
    stale = []
    for path, text in outputs.items():
        if args.check:
            if not path.exists() or path.read_text(encoding="utf-8") != text:
                stale.append(path)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
    for path in stale:
        print(f"{path.relative_to(ROOT)} is not what {__file__} writes", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
