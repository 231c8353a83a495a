#!/usr/bin/env python3
"""gz.py INPUT OUTPUT.gz: compresses like gzip -9n (no name, no time stamp), so
the result depends on the content alone; written under a temporary name."""
import gzip
import os
import sys

if len(sys.argv) != 3:
    print("usage: gz.py INPUT OUTPUT.gz", file=sys.stderr)
    sys.exit(1)
source, out = sys.argv[1], sys.argv[2]
part = out + ".part"
try:
    with open(source, "rb") as f:
        data = f.read()
    with open(part, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as z:
            z.write(data)
    os.replace(part, out)
except OSError as e:
    print(f"gz.py: {e}", file=sys.stderr)
    if os.path.exists(part):
        os.unlink(part)
    sys.exit(1)
