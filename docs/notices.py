#!/usr/bin/env python3
"""Writes the groff source of the licence document: notices.py OUTPUT.ms LICENSE VERSION BINARY ...

The document holds the program's licence (the text of LICENSE) and the third-party
notices of every library the given binaries load: the libraries are found with ldd,
their Debian packages with dpkg -S, and each package's notice is its own
/usr/share/doc/<package>/copyright, copied as it stands. Packages whose copyright
files are identical share one entry. OUTPUT.ms is written under a temporary name
and renamed at the end; any failure exits with status 1 and leaves no file.
"""
import hashlib
import os
import re
import subprocess
import sys


def libraries(binaries):
    """Absolute paths of the shared libraries the binaries load (ldd's view)."""
    found = set()
    for b in binaries:
        r = subprocess.run(["ldd", b], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"ldd {b}: {r.stderr.strip()}")
        for line in r.stdout.splitlines():
            m = re.search(r"=>\s+(/\S+)", line) or re.match(r"\s*(/\S+)\s+\(", line)
            if m:
                found.add(os.path.realpath(m.group(1)))
    own = {os.path.realpath(os.path.dirname(b)) for b in binaries}
    return sorted(p for p in found if os.path.dirname(p) not in own)


def packages(paths):
    """Debian package names owning the paths (architecture qualifiers dropped)."""
    # dpkg records a path as installed; /lib and /usr/lib are one folder on a
    # merged-/usr system, so both spellings are asked for.
    asked = set()
    for p in paths:
        asked.add(p)
        if p.startswith("/usr/lib/"):
            asked.add(p[len("/usr"):])
        elif p.startswith("/lib/"):
            asked.add("/usr" + p)
    # One call for all; paths no package owns are reported on stderr and skipped.
    r = subprocess.run(["dpkg", "-S", *sorted(asked)], capture_output=True, text=True)
    names = set()
    for line in r.stdout.splitlines():
        owners = line.split(": ", 1)[0]
        for o in owners.split(", "):
            names.add(o.split(":", 1)[0].strip())
    return sorted(names)


def roff_text(text):
    """Lines that groff shows as they stand (no requests, no escapes)."""
    out = []
    for line in text.splitlines():
        line = line.replace("\\", "\\e")
        if line.startswith((".", "'")):
            line = "\\&" + line
        out.append(line)
    return "\n".join(out) + "\n"


def document(licence, version, notices):
    parts = [
        ".\\\" Generated at build time by docs/notices.py; do not edit.\n",
        ".nr PS 10\n.nr VS 12\n.ds CH\n.ds CF %\n",
        ".TL\nVistrel \\(em Licence\n",
        ".LP\n",
        f"Vistrel {version}, a viewer for film and video footage.\n",
        ".LP\n",
        "Copyright \\(co 2026 the Vistrel developers.\n",
        ".LP\n",
        "Vistrel is free software; you can redistribute it and/or modify it under the terms "
        "of the GNU General Public License as published by the Free Software Foundation; "
        "either version 2 of the License, or (at your option) any later version.\n",
        ".LP\n",
        "Vistrel is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; "
        "without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR "
        "PURPOSE. See the GNU General Public License below for more details.\n",
        ".LP\n",
        "The second part of this document lists the libraries Vistrel loads, each with the "
        "copyright and licence notice its Debian package ships.\n",
        ".SH\nGNU General Public License, version 2\n",
        ".LP\n.nf\n.ft CR\n.ps 8\n.vs 10\n",
        roff_text(licence),
        ".ft\n.ps\n.vs\n.fi\n",
        ".bp\n.SH\nThird-party notices\n",
        ".LP\n",
        "Vistrel loads the libraries of the following Debian packages (and runs the ffmpeg "
        "and ffprobe programs, which use the FFmpeg libraries listed here). Each notice below "
        "is the copyright file of the named packages, as shipped in "
        "/usr/share/doc/\\fIpackage\\fP/copyright.\n",
    ]
    for names, text in notices:
        parts.append(".SH\n" + ", ".join(names) + "\n")
        parts.append(".LP\n.nf\n.ft CR\n.ps 7\n.vs 8\n")
        parts.append(roff_text(text))
        parts.append(".ft\n.ps\n.vs\n.fi\n")
    return "".join(parts)


def main(argv):
    if len(argv) < 5:
        print("usage: notices.py OUTPUT.ms LICENSE VERSION BINARY ...", file=sys.stderr)
        return 1
    out, licence_file, version, binaries = argv[1], argv[2], argv[3], argv[4:]
    part = out + ".part"
    try:
        with open(licence_file, encoding="utf-8") as f:
            licence = f.read()
        by_text = {}
        for pkg in packages(libraries(binaries)):
            path = f"/usr/share/doc/{pkg}/copyright"
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                print(f"notices.py: no copyright file for {pkg}", file=sys.stderr)
                continue
            key = hashlib.sha1(text.encode("utf-8")).hexdigest()
            by_text.setdefault(key, ([], text))[0].append(pkg)
        if not by_text:
            raise RuntimeError("no library package found (is dpkg there?)")
        notices = sorted(by_text.values(), key=lambda e: e[0][0])
        with open(part, "w", encoding="utf-8") as f:
            f.write(document(licence, version, notices))
        os.replace(part, out)
        return 0
    except (OSError, RuntimeError) as e:
        print(f"notices.py: {e}", file=sys.stderr)
        if os.path.exists(part):
            os.unlink(part)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
