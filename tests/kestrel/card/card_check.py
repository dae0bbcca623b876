#!/usr/bin/env python3
"""Independent checker of memory-card files, written from the card format alone.

For a raw card image (.raw) it recomputes the checksum pairs of the header,
both directory copies and both allocation tables, and rebuilds each copy's
allocation table from its directory's block chains. For a GCI file (.gci) it
checks the size and the canonical file name, and computes the checksum pairs
of a directory and an allocation table of an empty 128 Mbit card that holds
just this save; a file "<name>.expect" beside it, when present, must name the
same pairs ("directory SUM INV" and "bat SUM INV" lines, hexadecimal).

    card_check.py FILE...       check files; exit 1 when any is invalid
    card_check.py --suite DIR   every file in DIR/good must pass, every file
                                in DIR/bad must fail
"""
import os
import struct
import sys

BLOCK = 8192
UNSAFE = set(b'<>:"/\\|?*')


def checksum(words):
    """Sum and inverse sum of 16-bit words, 0xFFFF folded to 0 in each."""
    total = sum(words) & 0xFFFF
    inverse = sum(w ^ 0xFFFF for w in words) & 0xFFFF
    return (0 if total == 0xFFFF else total, 0 if inverse == 0xFFFF else inverse)


def words_of(data):
    return list(struct.unpack('>%dH' % (len(data) // 2), data))


def entry_fields(raw):
    """The 64-byte directory entry, big-endian."""
    (game, maker, _res, banner, name, time, icon_addr, icon_fmt, icon_speed, perm,
     copies, start, count, _res2, comment) = struct.unpack('>4s2sBB32sIIHHBBHHHI', raw)
    return {'game': game, 'maker': maker, 'name': name.split(b'\0', 1)[0],
            'start': start, 'count': count, 'free': raw[0] == 0xFF}


def check_pair(errors, what, data_words, stored):
    computed = checksum(data_words)
    if computed != stored:
        errors.append('%s checksum %04x/%04x, stored %04x/%04x'
                      % ((what,) + computed + stored))
    return computed


def check_copy_pair(errors, index, dir_block, bat_block, n):
    dir_words = words_of(dir_block)
    check_pair(errors, 'directory %d' % index, dir_words[:4094], (dir_words[4094], dir_words[4095]))
    bat = words_of(bat_block)
    check_pair(errors, 'bat %d' % index, bat[2:], (bat[0], bat[1]))

    owner = {}
    used = 0
    for slot in range(127):
        e = entry_fields(dir_block[slot * 64:(slot + 1) * 64])
        if e['free']:
            continue
        block, length = e['start'], 0
        while True:
            if not 5 <= block < n:
                errors.append('copy %d file %r: chain leaves the data area at block %d'
                              % (index, e['name'], block))
                break
            if block in owner:
                errors.append('copy %d file %r: block %d already belongs to %r'
                              % (index, e['name'], block, owner[block]))
                break
            owner[block] = e['name']
            length += 1
            following = bat[block]
            if following == 0xFFFF:
                break
            if following == 0:
                errors.append('copy %d file %r: chain runs into free block %d'
                              % (index, e['name'], block))
                break
            block = following
        if length != e['count']:
            errors.append('copy %d file %r: chain of %d blocks, entry says %d'
                          % (index, e['name'], length, e['count']))
        used += e['count']
    for block in range(5, n):
        if bat[block] != 0 and block not in owner:
            errors.append('copy %d: block %d allocated to no file' % (index, block))
    if bat[3] != n - 5 - used:
        errors.append('copy %d: free count %d, files leave %d' % (index, bat[3], n - 5 - used))
    if not 4 <= bat[4] < n:
        errors.append('copy %d: last allocated block %d outside the card' % (index, bat[4]))
    return dir_words[4093], bat[2]


def check_image(path, data):
    errors = []
    if len(data) < 5 * BLOCK or len(data) % BLOCK:
        return ['image of %d bytes is not whole blocks' % len(data)]
    n = len(data) // BLOCK
    header = data[:BLOCK]
    size_mbit = struct.unpack('>H', header[0x22:0x24])[0]
    if size_mbit not in (4, 8, 16, 32, 64, 128) or size_mbit * 16 != n:
        errors.append('header says %d Mbit, file holds %d blocks' % (size_mbit, n))
    h = words_of(header[:0x200])
    check_pair(errors, 'header', h[:254], (h[254], h[255]))
    counters = []
    for index in (0, 1):
        counters.append(check_copy_pair(errors, index, data[(1 + index) * BLOCK:(2 + index) * BLOCK],
                                        data[(3 + index) * BLOCK:(4 + index) * BLOCK], n))
    if not errors:
        # The update counters wrap: copy 1 is current unless copy 0 is ahead
        # of it in serial-number order (ties go to copy 1).
        current = 1 if (counters[1][0] - counters[0][0]) & 0xFFFF < 0x8000 else 0
        print('%s: ok, %d blocks, current copy %d, free %d'
              % (os.path.basename(path), n, current,
                 words_of(data[(3 + current) * BLOCK:(4 + current) * BLOCK])[3]))
    return errors


def gci_file_name(game, maker, name):
    text = maker + b'-' + game + b'-' + name
    return bytes(ord('_') if (c < 0x20 or c in UNSAFE) else c for c in text) + b'.gci'


def lone_save_pairs(entry_raw, count):
    """Directory and allocation table of an empty 2048-block card holding this save."""
    directory = bytearray(b'\xff' * BLOCK)
    placed = bytearray(entry_raw)
    placed[0x36:0x38] = struct.pack('>H', 5)
    directory[0:64] = placed
    directory[0x1FFA:0x1FFC] = b'\0\0'
    dir_pair = checksum(words_of(bytes(directory))[:4094])
    bat = [0] * 4096
    bat[3] = 2043 - count
    bat[4] = 4 + count
    for block in range(5, 5 + count):
        bat[block] = block + 1 if block < 4 + count else 0xFFFF
    return dir_pair, checksum(bat[2:])


def check_gci(path, data):
    errors = []
    if len(data) < 64:
        return ['GCI file of %d bytes has no header' % len(data)]
    e = entry_fields(data[:64])
    if e['count'] == 0 or len(data) != 64 + e['count'] * BLOCK:
        errors.append('size %d, header says %d blocks' % (len(data), e['count']))
    base = os.path.basename(path).encode('utf-8', 'surrogateescape')
    if b'\0' in e['game'] + e['maker'] or gci_file_name(e['game'], e['maker'], e['name']) != base:
        errors.append('file name %r is not the canonical name of its header' % base)
    if errors or e['count'] > 2043:
        return errors or ['save of %d blocks does not fit a card' % e['count']]
    dir_pair, bat_pair = lone_save_pairs(data[:64], e['count'])
    expect = path + '.expect'
    if os.path.exists(expect):
        with open(expect) as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                wanted = (int(parts[1], 16), int(parts[2], 16))
                got = dir_pair if parts[0] == 'directory' else bat_pair
                if wanted != got:
                    errors.append('%s pair %04x/%04x, the card code says %04x/%04x'
                                  % ((parts[0],) + got + wanted))
    if not errors:
        print('%s: ok, %d blocks, directory %04x/%04x, bat %04x/%04x'
              % ((os.path.basename(path), e['count']) + dir_pair + bat_pair))
    return errors


def check_file(path):
    with open(path, 'rb') as f:
        data = f.read()
    if path.endswith('.gci'):
        return check_gci(path, data)
    return check_image(path, data)


def card_files(folder):
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                  if name.endswith('.gci') or name.endswith('.raw'))


def main(argv):
    if len(argv) == 3 and argv[1] == '--suite':
        good = card_files(os.path.join(argv[2], 'good'))
        bad = card_files(os.path.join(argv[2], 'bad'))
        if not good or not bad:
            print('suite %s holds no files to check' % argv[2])
            return 1
        failures = 0
        for path in good:
            for error in check_file(path):
                print('%s: %s' % (os.path.basename(path), error))
                failures += 1
        for path in bad:
            errors = check_file(path)
            if errors:
                print('%s: refused as it should be (%s)' % (os.path.basename(path), errors[0]))
            else:
                print('%s: damaged file passed' % os.path.basename(path))
                failures += 1
        return 1 if failures else 0
    if len(argv) < 2:
        print(__doc__)
        return 2
    failures = 0
    for path in argv[1:]:
        for error in check_file(path):
            print('%s: %s' % (path, error))
            failures += 1
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
