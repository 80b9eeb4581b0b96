#!/usr/bin/env python3
"""The Linux side of the lines that scripts/wine-test.sh gives the Windows test program: two
pseudo-terminals joined back to back, so that what one Wine COM port sends the other receives.
It reads each side as fast as bytes come (a peer that reads fast), holds the terminal ends open
so that they outlive the Wine program's opens and closes, prints the two terminals' paths on one
line and relays until it is killed."""
import errno
import os
import select
import sys
import tty

LIMIT = 256 * 1024  # bytes kept for a side that does not read, before reading from the other stops

ends = []
for _ in range(2):
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    ends.append((master, slave))
print(" ".join(os.ttyname(slave) for _, slave in ends), flush=True)

masters = [m for m, _ in ends]
other = {masters[0]: masters[1], masters[1]: masters[0]}
pending = {m: bytearray() for m in masters}
while True:
    readable = [m for m in masters if len(pending[other[m]]) < LIMIT]
    writable = [m for m in masters if pending[m]]
    r, w, _ = select.select(readable, writable, [], 1.0)
    for m in r:
        try:
            pending[other[m]] += os.read(m, 65536)
        except OSError as e:
            if e.errno not in (errno.EAGAIN, errno.EIO):
                raise
    for m in w:
        try:
            del pending[m][: os.write(m, pending[m])]
        except OSError as e:
            if e.errno not in (errno.EAGAIN, errno.EIO):
                raise
