#!/usr/bin/env python3
"""Reads the headers each object of the folder libraries was compiled with
(ninja -t deps of the build tree) and fails when one comes from a folder
above the object's own: the layers of the libraries hold for headers too.

Usage: includes.py NINJA BUILD_DIR SOURCE_DIR FOLDER...  (lowest first)
"""
import re
import subprocess
import sys


def main():
    ninja, build, source, *order = sys.argv[1:]
    level = {folder: i for i, folder in enumerate(order)}
    # The host sits above the machine layer and beside the installer: it may
    # read only the machine layer's headers and its own.
    allowed_for_host = {"platform", "host"}
    deps = subprocess.run([ninja, "-C", build, "-t", "deps"], check=True,
                          capture_output=True, text=True).stdout
    src = re.escape(source.rstrip("/") + "/src/")
    obj_re = re.compile(r"^CMakeFiles/sl_(\w+)\.dir/src/\w+/(\S+)\.o: ")
    hdr_re = re.compile(r"^\s+" + src + r"(\w+)/(\S+)$")
    faults = []
    objects = 0
    folder = name = None
    for line in deps.splitlines():
        m = obj_re.match(line)
        if m:
            folder, name = m.group(1), m.group(2)
            objects += 1
            continue
        if not line.startswith(" "):
            folder = None
            continue
        m = hdr_re.match(line)
        if not m or folder is None:
            continue
        header = m.group(1)
        if folder == "host":
            bad = header not in allowed_for_host
        elif header == "host":
            bad = True  # the host is above the machine and beside the installer
        else:
            bad = header in level and folder in level and level[header] > level[folder]
        if bad:
            faults.append(f"src/{folder}/{name} reads src/{header}/{m.group(2)}")
    if objects == 0:
        print("no objects in the build's deps (build first)")
        return 1
    for fault in faults:
        print(fault)
    print(f"{objects} objects read, {len(faults)} headers from a folder above")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
