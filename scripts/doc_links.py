#!/usr/bin/env python3
"""Doxygen input filter for docs/*.md: code spans naming a documented symbol
become links into the reference.

    doc_links.py SYMBOLS.tag FILE.md  > filtered markdown

SYMBOLS.tag is the tag file of a Doxygen pass over the public headers (the
docs target makes it first).  A span such as `Matrix`, `SparseMatrix::lsqr`,
`vexo::solve` or `setNumThreads()` that names exactly one documented entity
is written [`Matrix`](@ref vexo::Matrix): still code, now a link.  Spans that
name nothing, or more than one thing, code blocks (fenced or indented),
headings and spans already inside a link are left as they are.  Lines are
never added or removed, so Doxygen's line numbers still match the file.
Without the tag file the text passes through unchanged.
"""

import re
import sys
import xml.etree.ElementTree as ET

NAMESPACE = "vexo::"
# Kinds of compounds and members that have a page or an anchor of their own.
TYPES = {"class", "struct", "union", "namespace"}
MEMBERS = {"function", "variable", "typedef", "enumeration", "enumvalue", "define"}


def symbols(tag_path):
    """Map of every name a span may use to the set of qualified targets."""
    types, members = {}, {}
    # Variables only take part by their bare names, to make them ambiguous:
    # `values`, `n` are as often arrays and sizes as the members so named.
    variables = set()

    def add(table, key, target):
        table.setdefault(key, set()).add(target)

    def add_qualified(table, q, bare):
        add(table, q, q)
        if q.startswith(NAMESPACE):
            add(table, q[len(NAMESPACE):], q)
        if bare:
            add(table, q.rsplit("::", 1)[-1], q)

    root = ET.parse(tag_path).getroot()
    for c in root.findall("compound"):
        kind, name = c.get("kind"), c.findtext("name")
        scoped = kind in TYPES
        if scoped and name != "vexo":
            add_qualified(types, name, True)
        if not scoped and kind != "file":
            continue
        for m in c.findall("member"):
            mkind, mname = m.get("kind"), m.findtext("name")
            if mkind not in MEMBERS or not mname:
                continue
            if kind == "file":
                # Functions and variables of a file are the namespace's
                # too; its macros are its own.
                if mkind == "define":
                    add(members, mname, mname)
                continue
            q = name + "::" + mname
            # A constructor by its class's name is the class.
            if q.rsplit("::", 2)[-2:-1] == [mname]:
                continue
            add_qualified(members, q, True)
            if mkind == "variable":
                variables.add(q)
    # A name of a type is the type; a member's bare name must name one
    # member, and not a variable.
    targets = {}
    for key, found in members.items():
        bare = "::" not in key
        if bare and found & variables:
            continue
        targets[key] = found
    targets.update(types)
    return targets


# Bare names the C and C++ libraries also declare: the guide's `sin` or
# `sqrt` is libm's more often than the overload for the library's types.
STANDARD = set(
    "abs fabs floor ceil round trunc fmod hypot sqrt cbrt exp exp2 expm1 log log2 log10 log1p pow "
    "sin cos tan asin acos atan atan2 sinh cosh tanh asinh acosh atanh erf erfc isfinite isnan isinf "
    "min max swap begin end size data".split())

SPAN = re.compile(r"(?<!`)`([^`\n]+)`(?!`)")
NAME = re.compile(r"^(?:[A-Za-z_]\w*::)*[A-Za-z_]\w*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def link_spans(line, targets):
    def replace(match):
        text = match.group(1)
        start, end = match.start(), match.end()
        # Already a link's text: [`x`](...)
        if line[:start].endswith("[") and line[end:].startswith("]("):
            return match.group(0)
        name = text[:-2] if text.endswith("()") else text
        if not NAME.match(name):
            return match.group(0)
        if name in STANDARD:
            return match.group(0)
        found = targets.get(name)
        if not found or len(found) != 1:
            return match.group(0)
        return "<code>\\ref %s \"%s\"</code>" % (next(iter(found)), text)

    return SPAN.sub(replace, line)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: doc_links.py SYMBOLS.tag FILE.md")
    with open(sys.argv[2], encoding="utf-8") as f:
        lines = f.read().split("\n")
    try:
        targets = symbols(sys.argv[1])
    except (OSError, ET.ParseError):
        targets = {}
    out = []
    fence = None
    # Indented lines after a blank line (or after such lines) may be an
    # indented code block: left alone.
    indented_code = False
    previous_blank = True
    for line in lines:
        m = FENCE.match(line)
        if fence:
            if m and m.group(1) == fence:
                fence = None
            out.append(line)
            continue
        if m:
            fence = m.group(1)
            out.append(line)
            previous_blank = False
            continue
        blank = not line.strip()
        if not blank and (line.startswith("    ") or line.startswith("\t")):
            indented_code = indented_code or previous_blank
        elif not blank:
            indented_code = False
        if blank or indented_code or line.lstrip().startswith("#") or not targets:
            out.append(line)
        else:
            out.append(link_spans(line, targets))
        previous_blank = blank
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
