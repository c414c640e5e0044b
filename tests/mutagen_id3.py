#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ID3 tags as mutagen, a reader independent of the program's, sees them.

  mutagen_id3.py read FILE     prints the file's leading tag, one field a line
  mutagen_id3.py tag FILE PICTURE_BYTES
                               puts a v2.4 tag with an artist and a cover
                               picture of PICTURE_BYTES bytes ahead of FILE's
                               bytes, as a site's own tag would be
"""
import sys

from mutagen.id3 import APIC, ID3, TPE1, TIT2


def read(path):
    tag = ID3(path)
    print("version=%d.%d" % tag.version[:2])
    print("size=%d" % tag.size)
    for frame_id in ("TIT2", "TALB", "TRCK", "TPE1"):
        for frame in tag.getall(frame_id):
            print("%s=%s encoding=%d" % (frame_id, frame.text[0], int(frame.encoding)))
    for picture in tag.getall("APIC"):
        print("APIC=%s %d bytes" % (picture.mime, len(picture.data)))


def add_tag(path, picture_bytes):
    tag = ID3()
    tag.add(TPE1(encoding=3, text="讲师"))
    tag.add(TIT2(encoding=3, text="网站的标题"))
    tag.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="封面", data=(bytes(range(256)) * (picture_bytes // 256 + 1))[:picture_bytes]))
    tag.save(path, v2_version=4)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        add_tag(sys.argv[2], int(sys.argv[3]))
