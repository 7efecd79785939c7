#!/usr/bin/env python3
"""Writes the vokhost(1) man page from the README's vokhost sections.

Usage: make_manpage.py README.md VERSION OUTPUT

Every block between "<!-- man:begin TITLE -->" and "<!-- man:end -->" in the
README becomes the man page section TITLE, so the manual and the README say
the same thing. The blocks use a small Markdown subset: paragraphs, "- " and
"1. " lists, indented or fenced code blocks, pipe tables and inline `code`,
**bold**, *italic* and [links](...). Headings inside a block are left out.
"""

import re
import sys

# Sections that open the page, in this order; the others follow in README order,
# but for those that go right after another one.
LEADING = ["SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS"]
AFTER = {"ENVIRONMENT": "FILES"}


def escape(text):
    """Text safe inside a roff line: backslashes and leading control characters."""
    return text.replace("\\", "\\e")


def inline(text):
    """Converts the inline Markdown of one line of text to roff."""
    out = []
    pos = 0
    for m in re.finditer(r"`([^`]+)`|\*\*([^*]+)\*\*|\*([^*\s][^*]*)\*|\[([^\]]+)\]\([^)]*\)", text):
        out.append(escape(text[pos:m.start()]))
        if m.group(1) is not None:
            out.append("\\fB" + escape(m.group(1)).replace("-", "\\-") + "\\fR")
        elif m.group(2) is not None:
            out.append("\\fB" + escape(m.group(2)) + "\\fR")
        elif m.group(3) is not None:
            out.append("\\fI" + escape(m.group(3)) + "\\fR")
        else:
            out.append(escape(m.group(4)))
        pos = m.end()
    out.append(escape(text[pos:]))
    return "".join(out)


def line_out(text):
    """One output line; a leading '.' or '\\'' would be read as a request."""
    return "\\&" + text if text[:1] in (".", "'") else text


def code_block(lines):
    result = [".PP", ".RS 4", ".nf"]
    for line in lines:
        result.append(line_out(escape(line).replace("-", "\\-")))
    result += [".fi", ".RE"]
    return result


def cells(row):
    return [c.strip() for c in row.strip().strip("|").split("|")]


def table(rows):
    header = cells(rows[0])
    result = []
    for row in rows[2:]:
        values = cells(row)
        first = inline(values[0])
        rest = list(zip(header[1:], values[1:]))
        if rest and rest[0][0].lower() == "default":
            first += " (default " + inline(rest[0][1]) + ")"
            rest = rest[1:]
        result += [".TP", line_out(first)]
        if len(rest) == 1:
            result.append(line_out(inline(rest[0][1])))
        else:
            result.append(line_out(" ".join(h + ": " + inline(v) + "." for h, v in rest)))
    return result


def convert(block):
    """Converts one README block to roff lines."""
    lines = block.split("\n")
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip() or line.startswith("#") or line.startswith("!["):
            i += 1
        elif line.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            out += code_block(lines[i + 1:j])
            i = j + 1
        elif line.startswith("    "):
            j = i
            while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
                j += 1
            while not lines[j - 1].strip():
                j -= 1
            out += code_block([l[4:] for l in lines[i:j]])
            i = j
        elif line.startswith("|"):
            j = i
            while j < len(lines) and lines[j].startswith("|"):
                j += 1
            out += table(lines[i:j])
            i = j
        elif re.match(r"(- |\d+\. )", line):
            m = re.match(r"(- |\d+\. )(.*)", line)
            mark = "\\(bu" if m.group(1) == "- " else m.group(1).strip()
            out += [".IP %s 4" % mark, line_out(inline(m.group(2)))]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and not lines[i].startswith("    "):
                out.append(line_out(inline(lines[i].strip())))
                i += 1
        else:
            out.append(".PP")
            while i < len(lines) and lines[i].strip() and not re.match(r"(- |\d+\. |\||    |```)", lines[i]):
                out.append(line_out(inline(lines[i].strip())))
                i += 1
    return out


def main():
    readme, version, output = sys.argv[1:4]
    text = open(readme, encoding="utf-8").read()
    sections = re.findall(r"<!-- man:begin ([A-Z][A-Z ]*) -->\n(.*?)<!-- man:end -->", text, re.S)
    if not all(name in dict(sections) for name in LEADING):
        sys.exit("make_manpage.py: the README lacks one of the sections " + ", ".join(LEADING))
    ordered = [(n, dict(sections)[n]) for n in LEADING]
    for name, block in sections:
        if name not in LEADING and name not in AFTER:
            ordered.append((name, block))
            ordered += [(n, b) for n, b in sections if AFTER.get(n) == name]
    page = [
        '.TH VOKHOST 1 "" "vokhost %s" "User Commands"' % version,
        ".SH NAME",
        "vokhost \\- a web server that runs page\\-tag modules",
    ]
    for name, block in ordered:
        page.append(".SH " + name)
        page += convert(block)
    page += [".SH SEE ALSO", "\\fBcrypt\\fR(5), \\fBsqlite3\\fR(1), \\fBsystemd.exec\\fR(5),"
             " \\fBnginx\\fR(8), and the README of the source distribution."]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
