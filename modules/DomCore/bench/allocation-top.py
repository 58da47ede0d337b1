#!/usr/bin/env python3
"""Ranks the script's functions by what they allocated, from a heap snapshot taken with allocation
stacks recorded (dom_core_page_size_bench's TOVARIN_BENCH_ALLOCATIONS): each function's own bytes and
objects (allocated in its body, freed ones included) and its inclusive bytes (with its callees, a
recursive call counted once), per page element when --elements is given.

usage: allocation-top.py SNAPSHOT [--elements N] [--top N] [--callers NAME]
(--callers: the functions calling NAME, by the bytes NAME allocated under them)"""
import argparse, collections, json


def read_sections(path):
    """The snapshot's meta, trace sections and the strings they name, without reading its nodes and
    edges (a large page's snapshot is more than a gigabyte of them)."""
    import mmap
    with open(path, 'rb') as f:
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    decoder = json.JSONDecoder()

    def value_at(key, following):
        at = data.find(b'"' + key + b'":')
        end = data.find(b'"' + following + b'":', at)
        if at < 0 or end < 0:
            raise SystemExit(f'{path}: no {key.decode()} (was the snapshot taken with allocation stacks recorded?)')
        return json.loads(data[at + len(key) + 3:end].decode().rstrip().rstrip(','))

    snapshot = {'snapshot': value_at(b'snapshot', b'nodes'),
                'trace_function_infos': value_at(b'trace_function_infos', b'trace_tree'),
                'trace_tree': value_at(b'trace_tree', b'samples')}
    fields = snapshot['snapshot']['meta']['trace_function_info_fields']
    infos = snapshot['trace_function_infos']
    wanted = set()
    for i in range(0, len(infos), len(fields)):
        wanted.add(infos[i + fields.index('name')])
        wanted.add(infos[i + fields.index('script_name')])
    strings = {}
    at = data.find(b'"strings":[') + len(b'"strings":[')
    text = data[at:].decode('utf-8', 'replace')
    index, pos, last = 0, 0, max(wanted)
    while index <= last:
        value, pos = decoder.raw_decode(text, pos)
        if index in wanted:
            strings[index] = value
        index += 1
        pos += 1  # the comma
        while pos < len(text) and text[pos] in ' \n\r\t':
            pos += 1
    snapshot['strings'] = strings
    return snapshot


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('snapshot')
    parser.add_argument('--elements', type=float, default=0)
    parser.add_argument('--top', type=int, default=40)
    parser.add_argument('--callers', default=None)
    args = parser.parse_args()
    snapshot = read_sections(args.snapshot)
    meta = snapshot['snapshot']['meta']
    strings = snapshot['strings']
    info_fields = meta['trace_function_info_fields']
    infos = snapshot['trace_function_infos']
    width = len(info_fields)
    names = []
    for i in range(0, len(infos), width):
        row = dict(zip(info_fields, infos[i:i + width]))
        script = strings.get(row['script_name'], '')
        names.append(f"{strings.get(row['name']) or '(anonymous)'} {script.rsplit('/', 1)[-1]}:{row['line'] + 1}")
    node_fields = meta['trace_node_fields']
    at = {name: node_fields.index(name) for name in ('function_info_index', 'count', 'size', 'children')}
    own_bytes, own_count, inclusive = collections.Counter(), collections.Counter(), collections.Counter()
    callers = collections.Counter()

    def walk(node, stack, caller=''):
        """Returns the subtree's bytes; adds each function's own and inclusive figures."""
        name = names[node[at['function_info_index']]]
        own_bytes[name] += node[at['size']]
        own_count[name] += node[at['count']]
        if args.callers is not None and name.split(' ')[0] == args.callers:
            callers[caller] += node[at['size']]
        total = node[at['size']]
        fresh = name not in stack
        stack.add(name) if fresh else None
        children = node[at['children']]
        stride = len(node_fields)
        for i in range(0, len(children), stride):
            total += walk(children[i:i + stride], stack, name)
        if fresh:
            stack.discard(name)
            inclusive[name] += total
        return total

    import sys
    sys.setrecursionlimit(100000)
    root = snapshot['trace_tree']
    total = walk(root[:len(node_fields)], set())
    per = args.elements or 1
    unit = 'B an element' if args.elements else 'B'
    print(f'allocated: {total / 2**20:.1f} MiB, {sum(own_count.values())} objects'
          + (f', {total / per / 1024:.2f} KiB an element' if args.elements else ''))
    print(f"{'own ' + unit:>16} {'objects':>10} {'inclusive ' + unit:>20}  function")
    for name, size in own_bytes.most_common(args.top):
        print(f'{size / per:16.0f} {own_count[name] / per:10.2f} {inclusive[name] / per:20.0f}  {name}')
    if args.callers is not None:
        print(f'\n{args.callers} by its callers:')
        for name, size in callers.most_common(args.top):
            print(f'{size / per:16.0f}  {name}')
    print('\nby inclusive bytes:')
    for name, size in inclusive.most_common(args.top):
        print(f'{size / per:16.0f}  {name}')


if __name__ == '__main__':
    main()
