#!/usr/bin/env python3
"""scripts/doc_links.py on a small tag file: which code spans become links."""

import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "doc_links.py")

TAG = """<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>
<tagfile>
  <compound kind="class"><name>vexo::Matrix</name>
    <member kind="function"><name>Matrix</name></member>
    <member kind="function"><name>transpose</name></member>
    <member kind="variable"><name>n</name></member>
  </compound>
  <compound kind="class"><name>vexo::SparseMatrix</name>
    <member kind="function"><name>lsqr</name></member>
    <member kind="function"><name>transpose</name></member>
    <member kind="function"><name>values</name></member>
  </compound>
  <compound kind="class"><name>vexo::SparseView</name>
    <member kind="variable"><name>values</name></member>
  </compound>
  <compound kind="namespace"><name>vexo</name>
    <member kind="function"><name>setNumThreads</name></member>
    <member kind="function"><name>sin</name></member>
  </compound>
</tagfile>
"""

# (markdown line, expected line); a line expected None stays as it is.
CASES = [
    ("a `Matrix` here", "a <code>\\ref vexo::Matrix \"Matrix\"</code> here"),
    ("`vexo::Matrix::transpose()`", "<code>\\ref vexo::Matrix::transpose \"vexo::Matrix::transpose()\"</code>"),
    ("`SparseMatrix::lsqr` and `lsqr`",
     "<code>\\ref vexo::SparseMatrix::lsqr \"SparseMatrix::lsqr\"</code> and "
     "<code>\\ref vexo::SparseMatrix::lsqr \"lsqr\"</code>"),
    ("`setNumThreads(8)` `setNumThreads`", "`setNumThreads(8)` <code>\\ref vexo::setNumThreads \"setNumThreads\"</code>"),
    # Two members so named, a variable's bare name, libm's name, not a name.
    ("`transpose` `n` `values` `sin` `A.transpose()` `Mat<3>`", None),
    ("already [`Matrix`](@ref vexo::Matrix), ``Matrix``", None),
    ("## The `Matrix` heading", None),
]


def run(md):
    with tempfile.TemporaryDirectory() as d:
        tag, src = os.path.join(d, "t.tag"), os.path.join(d, "p.md")
        with open(tag, "w") as f:
            f.write(TAG)
        with open(src, "w") as f:
            f.write(md)
        return subprocess.run([sys.executable, SCRIPT, tag, src], check=True, capture_output=True,
                              text=True).stdout


def main():
    failures = 0
    for line, want in CASES:
        got = run(line + "\n")
        want = (line if want is None else want) + "\n"
        if got != want:
            failures += 1
            print("FAIL %r\n  got  %r\n  want %r" % (line, got, want))
    # Code blocks, fenced or indented, keep their spans; line count kept.
    block = "text `Matrix`\n\n```\n`Matrix`\n```\n\n    `Matrix` in code\n    `Matrix`\nafter `Matrix`\n"
    got = run(block).split("\n")
    want_linked = [0, 8]
    for k, line in enumerate(block.split("\n")):
        linked = "\\ref" in got[k]
        if linked != (k in want_linked):
            failures += 1
            print("FAIL block line %d %r -> %r" % (k, line, got[k]))
    if len(got) != len(block.split("\n")):
        failures += 1
        print("FAIL line count %d vs %d" % (len(got), len(block.split("\n"))))
    # No tag file: unchanged.
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "p.md")
        with open(src, "w") as f:
            f.write("`Matrix`\n")
        out = subprocess.run([sys.executable, SCRIPT, os.path.join(d, "missing.tag"), src], check=True,
                             capture_output=True, text=True).stdout
        if out != "`Matrix`\n":
            failures += 1
            print("FAIL without a tag file: %r" % out)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
