#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small valid inputs in the wire
formats, so that a bounded run starts past the framing and checksums.

    fuzz/make_corpus.py        (rewrites fuzz/<area>/corpus/<target>/)

The files are kept in the repository; run this again only when a format
changes."""
import lzma
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent


def crc32_mpeg2(data, crc=0xFFFFFFFF):
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def packet(kind, number, payload=b"", blank=0, attempt=0):
    head = struct.pack(">BBIBI", kind, blank, number, attempt, len(payload))
    sent = payload[:4] if blank else payload
    return (b"HEAD" + head + struct.pack(">I", crc32_mpeg2(head)) + sent +
            struct.pack(">I", crc32_mpeg2(sent)))


def chunk(chunk_id, data, last=False, checksum=None):
    size = 128 + len(data)
    rest = bytes(112) + data
    crc = crc32_mpeg2(rest) if checksum is None else checksum
    return struct.pack(">IIII", chunk_id, len(rest), 0 if last else size, crc) + rest


def boot_frame(code, address, data=b""):
    return bytes([code]) + struct.pack("<I", address) + data


def write(area, target, name, data):
    folder = ROOT / area / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data.encode() if isinstance(data, str) else data)


# Packets: a command and its status answer, a data packet, a blank dump
# packet, a request, the dump total.
command = packet(0, 1, b"transfer 1024\r")
status = packet(3, 1, bytes([0, 0, 0, 0, 0]))
data = packet(1, 2, struct.pack(">I", 1) + bytes(range(256)) * 4)
blank = packet(1, 3, struct.pack(">I", 2) + b"\xff" * 1024, blank=1)
request = packet(2, 3, struct.pack(">I", 0))
total = packet(1, 3, struct.pack(">II", 0, 262144))
for area, target in (("protocol", "receive_packet_fuzz"), ("sim", "sim_input_fuzz")):
    write(area, target, "command-and-status", command + status)
    write(area, target, "data", data)
    write(area, target, "dump-blank-and-total", request + total + blank)
write("protocol", "receive_packet_fuzz", "banner-noise", b"\x00HE" + packet(0, 0, b"STB upgrade\r"))

# The simulated box also reads boot-loader frames and "-z" streams (two
# bytes of unpacked length first).
write("sim", "sim_input_fuzz", "boot-frames",
      bytes([0x42] * 4 + [0x60]) + boot_frame(0x42, 0xBFE00000, b"\x11\x22\x33\x44") +
      boot_frame(0x32, 0xBFE00000) + boot_frame(0x50, 0xA0400000))
image = bytes(range(200)) * 2
stream = lzma.compress(image, format=lzma.FORMAT_ALONE,
                       filters=[{"id": lzma.FILTER_LZMA1, "lc": 0, "lp": 2, "dict_size": 1 << 16}])
write("sim", "sim_input_fuzz", "lzma-alone", struct.pack(">H", len(image)) + stream)

# Firmware chunk chains: boot loader and images with good CRCs, the
# markers for "no checksum", the second boot-loader id.
boot = chunk(0xE3000010, bytes(range(256)) * 2)
write("operations", "find_file_chunk_fuzz", "boot-and-two-images",
      boot + chunk(0x01FE0000, b"\xa5" * 300) + chunk(0x02FD0000, b"\x5a" * 100, last=True))
write("operations", "find_file_chunk_fuzz", "no-checksum-markers",
      chunk(0x23010010, b"\x01" * 64, checksum=0) + chunk(0x03FC0000, b"x" * 32, checksum=0x4E435243) +
      chunk(0x04FB0000, b"y" * 32, last=True, checksum=0x40232425))
write("operations", "find_file_chunk_fuzz", "single-boot-chunk", chunk(0xE3000010, b"boot", last=True))

# INI text and monitor lines: the sample project, an SDRAM script, memory
# settings.
write("bringup", "bringup_text_fuzz", "project",
      "[Project]\r\nRunMode=0\r\nInitMode=1\r\nRunAddr=a0400000\r\nReadBufCodeAddr=a0500000\r\n"
      "FileNum=2\r\n\r\n[File0]\r\nFile=hook.abs\r\nType=1\r\nAddr=a0400000\r\n\r\n"
      "[File1]\r\nFile=-1\r\nType=1\r\nAddr=a0000200\r\n\r\n[AutoRun]\r\nwatchdog=wm b8000100 00000000\r\n")
write("bringup", "bringup_text_fuzz", "sdram-script",
      "; SDRAM set-up\n[Run]\ntiming=ICE> ww b8000008 0x00221611\nmode=(gdb) wh b8000004 0x0032\n"
      "byte=?wb b8000010 5a\nenable=ww b8000000 1\ncheck=rw a0000000\n")
write("bringup", "bringup_text_fuzz", "monitor-line", "ICE> ww bfe00000 0xdeadbeef")
