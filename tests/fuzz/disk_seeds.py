#!/usr/bin/env python3
"""Writes seed inputs for fuzz_disk_image: a 160K floppy made by mformat and
mcopy as a raw image, as a fixed VHD (qemu-img, when installed), as a dynamic
VHD with 4K blocks and as an IMD file (both written here), and the first bytes
of the flux and Teledisk files that are refused.

usage: disk_seeds.py OUT_DIR
"""
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, MTOOLSRC='/dev/null', MTOOLS_SKIP_CHECK='1'))


def footer(size, disk_type, data_offset):
    f = bytearray(512)
    f[0:8] = b'conectix'
    struct.pack_into('>IIQ', f, 8, 2, 0x00010000, data_offset)
    f[28:32] = b'seed'
    struct.pack_into('>QQHBBI', f, 40, size, size, size // 512, 1, 1, disk_type)  # C*H*S = the size
    struct.pack_into('>I', f, 64, ~sum(f) & 0xFFFFFFFF)
    return bytes(f)


def dynamic_vhd(raw, block=4096):
    """A dynamic VHD of `raw`: footer copy, header, block table, and only the
    blocks that hold data, each behind its one-sector bitmap."""
    blocks = (len(raw) + block - 1) // block
    table_at = 512 + 1024
    table_len = (blocks * 4 + 511) // 512 * 512
    header = bytearray(1024)
    header[0:8] = b'cxsparse'
    struct.pack_into('>QQIII', header, 8, 0xFFFFFFFFFFFFFFFF, table_at, 0x00010000, blocks, block)
    struct.pack_into('>I', header, 36, ~sum(header) & 0xFFFFFFFF)
    bat = [0xFFFFFFFF] * blocks
    body = bytearray()
    at = table_at + table_len
    for i in range(blocks):
        chunk = raw[i * block:(i + 1) * block]
        if not any(chunk):
            continue
        bat[i] = at // 512
        body += b'\xff' * (block // 512 // 8) + bytes(512 - block // 512 // 8) + chunk
        at += 512 + block
    table = b''.join(struct.pack('>I', b) for b in bat).ljust(table_len, b'\xff')
    foot = footer(len(raw), 3, 512)
    return foot + bytes(header) + table + bytes(body) + foot


def imd(raw, cylinders, heads, sectors):
    out = bytearray(b'IMD 1.18: 02/01/2027 03:00:00\r\nseed\x1a')
    for c in range(cylinders):
        for h in range(heads):
            order = list(range(1, sectors + 1, 2)) + list(range(2, sectors + 1, 2))
            out += bytes([5, c, h, sectors, 2]) + bytes(order)
            for s in order:
                at = ((c * heads + h) * sectors + s - 1) * 512
                sector = raw[at:at + 512]
                out += bytes([2, sector[0]]) if sector.count(sector[0]) == 512 else b'\x01' + sector
    return bytes(out)


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        t = pathlib.Path(tmp)
        img = str(t / 'f160.img')
        run('mformat', '-i', img, '-C', '-f', '160', '-v', 'SEED', '::')
        (t / 'small.txt').write_bytes(b'hello\r\n')
        (t / 'big.bin').write_bytes(bytes(range(256)) * 20)
        run('mmd', '-i', img, '::SUB')
        run('mcopy', '-i', img, str(t / 'small.txt'), '::README.TXT')
        run('mcopy', '-i', img, str(t / 'big.bin'), '::SUB/BIG.BIN')
        raw = pathlib.Path(img).read_bytes()
        seeds = {'raw160': raw, 'dynamic.vhd': dynamic_vhd(raw), 'floppy.imd': imd(raw, 40, 1, 8)}
        if shutil.which('qemu-img'):
            run('qemu-img', 'convert', '-f', 'raw', '-O', 'vpc', '-o', 'subformat=fixed', img,
                str(t / 'fixed.vhd'))
            seeds['fixed.vhd'] = (t / 'fixed.vhd').read_bytes()
        seeds['scp'] = b'SCP\x19\x04\x00\x27' + bytes(64)
        seeds['hfe'] = b'HXCPICFE\x00\x50\x02' + bytes(64)
        seeds['kryoflux'] = b'\x0d\x04\x20\x00host_date=2027.01.02, host_time=03:00:00' + bytes(16)
        seeds['teledisk'] = b'TD\x00\x3b\x15\x00\x01\x00\x00\x00' + bytes(64)
        for name, data in seeds.items():
            (out / name).write_bytes(data)


if __name__ == '__main__':
    main()
