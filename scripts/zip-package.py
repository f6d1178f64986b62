#!/usr/bin/python3
# Packs an assembled installation folder as the update package:
#
#   zip-package.py ROOT OUT.zip YYYY-MM-DD
#
# Every file of ROOT goes under the package's top folder "QVAudio/", the
# folder the updater unpacks, with forward slashes, DEFLATE, in sorted order
# and with the given date as every entry's time, so the same files always
# give the same bytes. A "data" or "tools" folder at the top is left out
# (the updater would skip it anyway, and it would carry the packer's own
# documents). Names that are not ASCII carry the UTF-8 flag.
import os
import sys
import zipfile

TOP = "QVAudio"
SKIPPED = {"data", "tools"}


def main() -> int:
    if len(sys.argv) != 4:
        print("usage: zip-package.py ROOT OUT.zip YYYY-MM-DD", file=sys.stderr)
        return 2
    root, out, date = sys.argv[1], sys.argv[2], sys.argv[3]
    year, month, day = (int(x) for x in date.split("-"))
    files = []
    for folder, dirs, names in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        if rel_folder == ".":
            dirs[:] = [d for d in dirs if d.lower() not in SKIPPED]
        dirs.sort()
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                print(f"zip-package.py: not a plain file: {path}", file=sys.stderr)
                return 1
            files.append(os.path.normpath(os.path.join(rel_folder, name)).replace(os.sep, "/"))
    if not files:
        print(f"zip-package.py: nothing to pack in {root}", file=sys.stderr)
        return 1
    files.sort()
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for rel in files:
            info = zipfile.ZipInfo(f"{TOP}/{rel}", date_time=(year, month, day, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS: plain attributes, as a Windows packer writes
            info.external_attr = 0x20  # archive bit
            with open(os.path.join(root, rel), "rb") as f:
                z.writestr(info, f.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(tmp, out)
    print(f"{out}: {len(files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
