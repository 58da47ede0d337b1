#!/usr/bin/env python3
"""A running process's private dirty memory by kind of mapping, and its threads by name, from
/proc/PID/smaps and /proc/PID/task/*/comm.

  heap            the main malloc heap ([heap])
  thread arenas   glibc's per-thread malloc heaps: anonymous, aligned to and inside 64 MiB
  thread stacks   anonymous mappings right above a no-access guard page, and [stack]
  device memory   memfd mappings (the CPU Vulkan driver's device memory)
  script pages    anonymous 256 KiB mappings (the script engine's heap pages)
  small anonymous other anonymous mappings under 1 MiB
  large anonymous other anonymous mappings of 1 MiB and more
  file data       written pages of mapped files (libraries' data, relocations), by file

usage: memory_map.py PID [--files N]   (prints MiB; --json for one JSON object)
"""
import collections, json, os, sys

MIB = 1024 * 1024
ARENA = 64 * MIB


def mappings(pid):
    """(start, end, perms, name, fields in KiB) for each mapping of the process."""
    out, cur = [], None
    with open(f'/proc/{pid}/smaps') as f:
        for line in f:
            head = line.split(None, 5)
            if '-' in head[0] and len(head) >= 5 and ':' not in head[0]:
                a, b = head[0].split('-')
                cur = [int(a, 16), int(b, 16), head[1], head[5].strip() if len(head) > 5 else '', {}]
                out.append(cur)
            elif cur is not None and len(head) >= 2 and head[0].endswith(':'):
                try:
                    cur[4][head[0][:-1]] = int(head[1])
                except ValueError:
                    pass
    return out


def breakdown(pid):
    """Private dirty MiB by kind, the top files, and the threads' names with counts."""
    maps = mappings(pid)
    kinds = collections.Counter()
    files = collections.Counter()
    counts = collections.Counter()
    for i, (start, end, perms, name, fields) in enumerate(maps):
        dirty = fields.get('Private_Dirty', 0) / 1024
        size = end - start
        below = maps[i - 1] if i else None
        above = maps[i + 1] if i + 1 < len(maps) else None
        guarded = below is not None and below[1] == start and below[2].startswith('---') and below[3] == ''
        if name == '[heap]':
            kind = 'heap'
        elif name == '[stack]':
            kind = 'thread stacks'
        elif name.startswith('/memfd:') or name.startswith('memfd:'):
            kind = 'device memory'
        elif name.startswith('/') or name.startswith('['):
            kind = 'file data' if name.startswith('/') else 'other named'
            if name.startswith('/') and dirty:
                files[os.path.basename(name.split(' ')[0])] += dirty
        elif perms.startswith('rw') and start % ARENA == 0 and size <= ARENA and \
                above is not None and above[0] == end and above[2].startswith('---') and \
                above[1] - start <= ARENA:
            kind = 'thread arenas'
        elif perms.startswith('rw') and start % ARENA == 0 and size == ARENA:
            kind = 'thread arenas'
        elif perms.startswith('rw') and guarded and size >= 64 * 1024:
            kind = 'thread stacks'
        elif size == 256 * 1024:
            kind = 'script pages'
        elif size < MIB:
            kind = 'small anonymous'
        else:
            kind = 'large anonymous'
        kinds[kind] += dirty
        counts[kind] += 1
    threads = collections.Counter()
    for t in os.listdir(f'/proc/{pid}/task'):
        try:
            with open(f'/proc/{pid}/task/{t}/comm') as f:
                # Numbered pools ("worker 3", "llvmpipe-12") count under one name.
                threads[f.read().strip().rstrip('0123456789').rstrip(' -:')] += 1
        except OSError:
            pass
    return {'kinds': dict(kinds), 'mappings': dict(counts), 'files': dict(files.most_common(8)),
            'threads': dict(threads), 'thread count': sum(threads.values())}


def text(b):
    kinds = ' '.join(f'{k}={v:.1f}' for k, v in sorted(b['kinds'].items(), key=lambda kv: -kv[1]))
    files = ' '.join(f'{k}={v:.1f}' for k, v in b['files'].items())
    threads = ' '.join(f'{k}:{v}' for k, v in sorted(b['threads'].items(), key=lambda kv: -kv[1]))
    return f'dirty MiB {kinds}\n  files {files}\n  threads {b["thread count"]}: {threads}'


if __name__ == '__main__':
    b = breakdown(int(sys.argv[1]))
    print(json.dumps(b) if '--json' in sys.argv else text(b))
