#!/usr/bin/env python3
"""Writes the hostile backup archives of the reader's tests and the fuzz seeds.

usage: hostile_archives.py OUT_DIR DATA_DIR

DATA_DIR holds calendar data texts written by the test (good.json, v6.json,
duplicate-id.json, empty-tombstone-id.json, custom-sound.json). Each archive
is OUT_DIR/<case>.zip; cases are listed in the test with their messages.
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import warnings
import zipfile

warnings.simplefilter("ignore")  # zipfile warns about the repeated names we want

out_dir, data_dir = sys.argv[1], sys.argv[2]
os.makedirs(out_dir, exist_ok=True)
SOUND = bytes(range(256)) * 40


def data(name):
    with open(os.path.join(data_dir, name), "rb") as f:
        return f.read()


def manifest_for(members, **changes):
    files = {name: {"size": len(content), "sha256": hashlib.sha256(content).hexdigest()}
             for name, content in members}
    doc = {"format": "vellarin-backup", "version": 1,
           "createdAt": "2026-12-17T00:00:00+00:00", "files": files}
    doc.update(changes)
    return json.dumps(doc, indent=2).encode()


def write(case, members, method=zipfile.ZIP_DEFLATED, manifest=True, mode=None):
    """members: list of (name, bytes[, compress_type[, unix_mode]])."""
    path = os.path.join(out_dir, case + ".zip")
    plain = [(m[0], m[1]) for m in members]
    entries = list(members)
    if manifest is True:
        entries.append(("manifest.json", manifest_for(plain)))
    elif manifest is not None:
        entries.append(("manifest.json", manifest))
    with zipfile.ZipFile(path, "w") as z:
        for entry in entries:
            info = zipfile.ZipInfo(entry[0], (1980, 1, 1, 0, 0, 0))
            info.compress_type = entry[2] if len(entry) > 2 else method
            if len(entry) > 3:
                info.create_system = 3
                info.external_attr = entry[3] << 16
            z.writestr(info, entry[1])
    return path


def good_members():
    return [("calendar-data.json", data("good.json")), ("notification-sounds/a.mp3", SOUND)]


def central_entries(blob):
    """(offset of central header, offset of local header, name) per member."""
    eocd = blob.rfind(b"PK\x05\x06")
    count, _, cd_offset = struct.unpack_from("<HII", blob, eocd + 10)
    entries, at = [], cd_offset
    for _ in range(count):
        nlen, xlen, clen = struct.unpack_from("<HHH", blob, at + 28)
        local = struct.unpack_from("<I", blob, at + 42)[0]
        entries.append((at, local, blob[at + 46:at + 46 + nlen].decode()))
        at += 46 + nlen + xlen + clen
    return entries


def patch(path, name, crc=None, usize=None, flip_first_data_byte=False):
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    for central, local, member in central_entries(bytes(blob)):
        if member != name:
            continue
        if crc is not None:
            struct.pack_into("<I", blob, central + 16, crc)
            struct.pack_into("<I", blob, local + 14, crc)
        if usize is not None:
            struct.pack_into("<I", blob, central + 24, usize)
            struct.pack_into("<I", blob, local + 22, usize)
        if flip_first_data_byte:
            nlen, xlen = struct.unpack_from("<HH", blob, local + 26)
            # Block type 3 does not exist: zlib refuses the stream.
            blob[local + 30 + nlen + xlen] |= 0x07
    with open(path, "wb") as f:
        f.write(blob)


def rename_raw(path, placeholder, raw, utf8_flag=False):
    """Gives a member the stored name `raw` (bytes as long as the placeholder),
    flagged UTF-8 or not, in its central and local headers."""
    assert len(raw) == len(placeholder)
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    for central, local, member in central_entries(bytes(blob)):
        if member != placeholder:
            continue
        blob[central + 46:central + 46 + len(raw)] = raw
        blob[local + 30:local + 30 + len(raw)] = raw
        if utf8_flag:
            blob[central + 9] |= 0x08
            blob[local + 7] |= 0x08
    with open(path, "wb") as f:
        f.write(blob)


good = good_members()
write("good", good)
for case, name in [("dotdot", "../calendar-data.json"), ("rooted", "/calendar-data.json"),
                   ("nested-sound", "notification-sounds/a/b.mp3"),
                   ("backslash", "notification-sounds\\a.mp3"),
                   ("reserved", "notification-sounds/con.mp3"),
                   ("trailing-dot", "notification-sounds/a.")]:
    write(case, [good[0], (name, SOUND)])
# A NUL inside a stored name, which the ZIP library would show as a space.
rename_raw(write("nul-in-name", [good[0], ("notification-sounds/a b.mp3", SOUND)]),
           "notification-sounds/a b.mp3", b"notification-sounds/a\0b.mp3")
# Flagged UTF-8 but not UTF-8: read as code page 437, which the manifest uses.
rename_raw(write("false-utf8-name", [good[0], ("notification-sounds/XX.mp3", SOUND)],
                 manifest=manifest_for([good[0], ("notification-sounds/\u00fc\u25a0.mp3", SOUND)])),
           "notification-sounds/XX.mp3", b"notification-sounds/\x81\xfe.mp3", utf8_flag=True)
write("symlink", [good[0], ("notification-sounds/a.mp3", b"/etc/passwd", zipfile.ZIP_STORED, 0o120777)])
write("repeated", [good[0], good[0]])
write("too-many", [("notification-sounds/%d.mp3" % i, b"x") for i in range(2049)],
      method=zipfile.ZIP_STORED, manifest=None)
write("exactly-32mib", [good[0], ("notification-sounds/big.mp3", bytes(33_554_432))])
write("one-member-over", [good[0], ("notification-sounds/big.mp3", bytes(33_554_433))])
patch(write("declared-2gib", good), "notification-sounds/a.mp3", usize=2 ** 31)
patch(write("declared-small-deflated", good), "notification-sounds/a.mp3", usize=len(SOUND) - 100)
patch(write("declared-small-stored", good, method=zipfile.ZIP_STORED), "notification-sounds/a.mp3",
      usize=len(SOUND) - 100)
patch(write("bomb", [good[0], ("notification-sounds/z.mp3", bytes(100 * 1024 * 1024))]),
      "notification-sounds/z.mp3", usize=100)
patch(write("flipped-byte", good), "notification-sounds/a.mp3", flip_first_data_byte=True)
patch(write("wrong-crc", good), "notification-sounds/a.mp3", crc=0x12345678)
write("bzip2", [good[0], ("notification-sounds/a.mp3", SOUND, zipfile.ZIP_BZIP2)])

# An encrypted member, as the zip tool writes it.
encrypted_dir = os.path.join(out_dir, "encrypted-src")
os.makedirs(encrypted_dir, exist_ok=True)
with open(os.path.join(encrypted_dir, "calendar-data.json"), "wb") as f:
    f.write(good[0][1])
subprocess.run(["zip", "-q", "-P", "secret", os.path.join(out_dir, "encrypted.zip"),
                "calendar-data.json"], cwd=encrypted_dir, check=True)
for name in os.listdir(encrypted_dir):
    os.remove(os.path.join(encrypted_dir, name))
os.rmdir(encrypted_dir)

with open(os.path.join(out_dir, "good.zip"), "rb") as f:
    whole = f.read()
with open(os.path.join(out_dir, "cut-short.zip"), "wb") as f:
    f.write(whole[: len(whole) // 2])
with open(os.path.join(out_dir, "sparse-over-256mib.zip"), "wb") as f:
    f.truncate(268_435_457)

digest_of = {n: hashlib.sha256(c).hexdigest() for n, c in good}
wrong = json.loads(manifest_for(good))
wrong["files"]["notification-sounds/a.mp3"]["sha256"] = "0" * 64
write("manifest-wrong-digest", good, manifest=json.dumps(wrong).encode())
upper = json.loads(manifest_for(good))
upper["files"]["notification-sounds/a.mp3"]["sha256"] = digest_of["notification-sounds/a.mp3"].upper()
write("manifest-upper-case", good, manifest=json.dumps(upper).encode())
extra = json.loads(manifest_for(good))
extra["files"]["notification-sounds/b.mp3"] = extra["files"]["notification-sounds/a.mp3"]
write("manifest-one-more", good, manifest=json.dumps(extra).encode())
other = json.loads(manifest_for(good))
other["files"]["notification-sounds/b.mp3"] = other["files"].pop("notification-sounds/a.mp3")
write("manifest-other-name", good, manifest=json.dumps(other).encode())
write("manifest-version-2", good, manifest=manifest_for(good, version=2))
twice = manifest_for(good).decode()
twice = twice.replace('"version": 1,', '"version": 1,\n  "version": 1,')
write("manifest-key-twice", good, manifest=twice.encode())
write("manifest-none", good, manifest=None)

for case, source in [("data-version-6", "v6.json"), ("data-id-twice", "duplicate-id.json"),
                     ("data-empty-tombstone-id", "empty-tombstone-id.json"),
                     ("data-custom-sound-missing", "custom-sound.json")]:
    write(case, [("calendar-data.json", data(source))])
