#!/usr/bin/env python3
"""Turns a groff source into a PDF: pdf.py OUTPUT.pdf SOURCE [groff options ...].

groff writes to OUTPUT.pdf.part, which gets its final name only after a clean run
that produced a PDF; a failed run leaves no file behind and exits with status 1.
"""
import os
import subprocess
import sys


def main(argv):
    if len(argv) < 3:
        print("usage: pdf.py OUTPUT.pdf SOURCE [groff options ...]", file=sys.stderr)
        return 1
    out, source, options = argv[1], argv[2], argv[3:]
    part = out + ".part"
    try:
        with open(part, "wb") as f:
            # -k: UTF-8 input through preconv; -Ww: no warnings about glyphs the PDF
            # fonts lack (names in other scripts in the third-party notices).
            r = subprocess.run(["groff", "-k", "-Ww", "-Tpdf", *options, source], stdout=f)
        with open(part, "rb") as f:
            is_pdf = f.read(5) == b"%PDF-"
        if r.returncode != 0 or not is_pdf:
            print(f"pdf.py: groff failed for {source} (status {r.returncode})", file=sys.stderr)
            os.unlink(part)
            return 1
        os.replace(part, out)
        return 0
    except OSError as e:
        print(f"pdf.py: {out}: {e}", file=sys.stderr)
        if os.path.exists(part):
            os.unlink(part)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
