#!/usr/bin/env python3
"""Writes seed inputs for fuzz_fat: disk images made by mformat, mkfs.fat and
mcopy (FAT12 floppies, an old floppy without a parameter block, a FAT16 disk,
a disk with a partition table), each in the target's input form: the image
size, then (offset, length, bytes) records of its non-zero parts.

usage: fat_seeds.py OUT_DIR
"""
import os
import pathlib
import struct
import subprocess
import sys
import tempfile


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, MTOOLSRC='/dev/null', MTOOLS_SKIP_CHECK='1',
                            PATH=os.environ.get('PATH', '') + ':/usr/sbin:/sbin'))


def sparse(image):
    """The target's input form of an image."""
    out = bytearray(struct.pack('<I', len(image)))
    i, n = 0, len(image)
    while i < n:
        if image[i] == 0:
            i += 1
            continue
        j = i
        while j < n and j - i < 65535:
            if image[j] == 0 and not any(image[j:j + 16]):
                break
            j += 1
        out += struct.pack('<IH', i, j - i) + image[i:j]
        i = j
    return bytes(out)


def files(image, target=None):
    """Copies a few files, a subdirectory and a long name onto an image."""
    target = target or image
    d = pathlib.Path(image).parent
    (d / 'small.txt').write_bytes(b'hello\r\n')
    (d / 'big.bin').write_bytes(bytes(range(256)) * 20)
    run('mmd', '-i', target, '::SUB')
    run('mcopy', '-i', target, str(d / 'small.txt'), '::README.TXT')
    run('mcopy', '-i', target, str(d / 'big.bin'), '::SUB/BIG.BIN')
    run('mcopy', '-i', target, str(d / 'small.txt'), '::A Long Name.txt')


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        t = pathlib.Path(tmp)
        seeds = {}

        img = str(t / 'f160.img')
        run('mformat', '-i', img, '-C', '-f', '160', '-v', 'SEED', '::')
        files(img)
        seeds['floppy160'] = pathlib.Path(img).read_bytes()

        old = bytearray(seeds['floppy160'])
        old[3:62] = b'\xf6' * 59  # DOS 1: no parameter block
        seeds['old160'] = bytes(old)

        img = str(t / 'tiny.img')
        run('mkfs.fat', '-C', img, '64')
        files(img)
        seeds['tiny64k'] = pathlib.Path(img).read_bytes()

        img = str(t / 'fat16.img')
        with open(img, 'wb') as f:
            f.truncate(2304 * 1024)
        run('mkfs.fat', '-F', '16', '-s', '1', img)
        files(img)
        seeds['fat16'] = pathlib.Path(img).read_bytes()

        img = str(t / 'part.img')
        size = 256 * 1024
        mbr = bytearray(size)
        mbr[446 + 4] = 0x01
        mbr[446 + 8:446 + 16] = struct.pack('<II', 8, size // 512 - 8)
        mbr[510:512] = b'\x55\xaa'
        pathlib.Path(img).write_bytes(mbr)
        run('mkfs.fat', '--offset', '8', '-F', '12', img, str((size // 512 - 8) // 2))
        files(img, img + '@@4096')
        seeds['partitioned'] = pathlib.Path(img).read_bytes()

        for name, image in seeds.items():
            (out / name).write_bytes(sparse(image))


if __name__ == '__main__':
    main()
