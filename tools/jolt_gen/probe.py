#!/usr/bin/env python3
"""Development aid, not run by the build: compiles the generated units against the library
headers and records in the overlay's skip list every thunk the library version cannot compile
(members the library lacks or declares otherwise), until every unit compiles.

Usage: probe.py <build directory> <types.d.ts>"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
LOC_RE = re.compile(r'([\w./-]*?(Thunks_\d\d\.cpp|SurfaceThunks\.cpp|ClassIndex\.h)):(\d+):')


def main():
    build, dts = sys.argv[1:3]
    overlay_path = os.path.join(here, 'overlay.json')
    recorded = os.path.join(here, '../../modules/JoltBinding/tests/surface/surface-expected.json')
    commands = json.load(open(os.path.join(build, 'compile_commands.json')))
    template = next(e['command'] for e in commands if e['file'].endswith('Thunks_00.cpp'))
    gen_dir_flag = '-I' + os.path.join(os.path.abspath(build), 'generated/jolt')
    for round_ in range(30):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, '-B', os.path.join(here, 'gen_jolt.py'), dts, overlay_path, recorded, out],
                           check=True)
            lines = json.load(open(os.path.join(out, 'thunk-lines.json')))
            units = [u for u in lines if u != 'ClassIndex.h']

            def compile_unit(unit):
                args = shlex.split(template.replace(gen_dir_flag, '-I' + out))
                at = args.index('-o')
                del args[at:at + 2]
                args = [a for a in args if not a.startswith('-O') and a != '-g' and not a.endswith('Thunks_00.cpp')]
                args = [a for a in args if a != '-c']
                args += ['-fsyntax-only', '-fmax-errors=0', '-w', os.path.join(out, unit)]
                return subprocess.run(args, capture_output=True, text=True).stderr

            with concurrent.futures.ThreadPoolExecutor(5) as pool:
                outputs = list(pool.map(compile_unit, units))
            failing = set()
            unmatched = []
            for text in outputs:
                for line in text.splitlines():
                    if ': error:' not in line and 'required from here' not in line:
                        continue
                    found = False
                    for m in LOC_RE.finditer(line):
                        unit, number = m.group(2), int(m.group(3))
                        for start, end, key in lines.get(unit, []):
                            if start <= number <= end:
                                failing.add(key)
                                found = True
                    if not found and ': error:' in line:
                        unmatched.append(line)
            if not failing:
                if unmatched:
                    print('\n'.join(unmatched[:40]))
                    sys.exit('errors outside the generated thunks')
                print('every unit compiles')
                return
            overlay = json.load(open(overlay_path))
            skip = dict(overlay.get('skip', {}))
            for key in failing:
                skip.setdefault(key, 'fails to compile against this library version: say why')
            overlay['skip'] = dict(sorted(skip.items()))
            with open(overlay_path, 'w') as f:
                json.dump(overlay, f, indent=1)
                f.write('\n')
            print('round', round_, 'skipped', len(failing), 'now', len(skip), flush=True)


if __name__ == '__main__':
    main()
