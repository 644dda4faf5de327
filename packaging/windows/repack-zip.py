#!/usr/bin/env python3
"""Writes a ZIP anew so that its bytes come from its members' names, contents and modes alone.

CPack's ZIP takes its members in the order the file system lists them, and records the owner of
the account that built it. Written anew, the members go in the order of their names, each dated
SOURCE_DATE_EPOCH (UTC; a ZIP holds no earlier time than 1980), with their Unix modes and
nothing else.
  repack-zip.py <zip>
"""
import os
import sys
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC


def repack(path, epoch):
    date_time = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    with zipfile.ZipFile(path) as source:
        members = [(member, source.read(member))
                   for member in sorted(source.infolist(), key=lambda member: member.filename)]
    written = path + ".repacked"
    with zipfile.ZipFile(written, "w") as target:
        for member, data in members:
            info = zipfile.ZipInfo(member.filename, date_time)
            info.create_system = 3  # Unix: the high half of external_attr is the mode
            info.external_attr = member.external_attr
            info.compress_type = zipfile.ZIP_DEFLATED
            target.writestr(info, data, compresslevel=9)
    os.replace(written, path)


if __name__ == "__main__":
    if len(sys.argv) != 2 or not os.environ.get("SOURCE_DATE_EPOCH", "").isdigit():
        sys.exit("usage: SOURCE_DATE_EPOCH=<seconds> repack-zip.py <zip>")
    repack(sys.argv[1], int(os.environ["SOURCE_DATE_EPOCH"]))
