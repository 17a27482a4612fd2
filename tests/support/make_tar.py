#!/usr/bin/python3
"""Writes a tar archive exactly as described, hostile entries included, for tests.

    make_tar.py OUT [--plain] < entries.json

entries.json is a list of {"name", "type": "file"|"dir"|"symlink"|"hardlink"|"fifo",
"data" (file text), "target" (links), "mode"}. gzip-compressed unless --plain.
"""
import io
import json
import sys
import tarfile

TYPES = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE}


def main():
    out, plain = sys.argv[1], "--plain" in sys.argv[2:]
    with tarfile.open(out, "w" if plain else "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for entry in json.load(sys.stdin):
            info = tarfile.TarInfo(entry["name"])
            info.type = TYPES[entry.get("type", "file")]
            info.mode = entry.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
            info.linkname = entry.get("target", "")
            data = entry.get("data", "").encode()
            info.size = len(data) if info.type == tarfile.REGTYPE else 0
            archive.addfile(info, io.BytesIO(data) if info.size else None)


if __name__ == "__main__":
    main()
