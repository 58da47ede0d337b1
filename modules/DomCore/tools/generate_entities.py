#!/usr/bin/env python3
"""Generates the DOM script's named character reference table from its description file.

Each description line is: a name without its semicolon, the replacement's code points in hex, and
"legacy" when the name is also recognised without a semicolon.

Usage: generate_entities.py DESCRIPTION OUT_JS
"""
import json
import os
import sys


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    names, legacy = [], []
    with open(argv[1], encoding="utf-8") as handle:
        for number, line in enumerate(handle, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            is_legacy = fields[-1] == "legacy"
            points = fields[1:-1] if is_legacy else fields[1:]
            if not points or not fields[0].isalnum():
                print(f"{argv[1]}:{number}: malformed entry", file=sys.stderr)
                return 1
            names.append((fields[0], "".join(chr(int(p, 16)) for p in points)))
            if is_legacy:
                legacy.append(fields[0])
    out = ["// Generated from markup/entities.txt by tools/generate_entities.py; do not edit.",
           "// Filled by loops: the guest may have replaced the array iterator before the DOM script runs.",
           "import { MapCtor, MapSet, SetAdd, SetCtor } from 'dom/frame/intrinsics.js';",
           "const namedCharacterReferences = new MapCtor();",
           "const legacyCharacterReferences = new SetCtor();",
           "{",
           "  const table = ["]
    for name, text in names:
        out.append(f"    {json.dumps(name)}, {json.dumps(text)},")
    out.append("  ];")
    out.append("  for (let i = 0; i < table.length; i += 2) MapSet(namedCharacterReferences, table[i], table[i + 1]);")
    out.append("  const legacy = " + json.dumps(legacy) + ";")
    out.append("  for (let i = 0; i < legacy.length; i++) SetAdd(legacyCharacterReferences, legacy[i]);")
    out.append("}")
    out.append("export { namedCharacterReferences, legacyCharacterReferences };")
    text = "\n".join(out) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(argv[2])), exist_ok=True)
    old = open(argv[2], encoding="utf-8").read() if os.path.exists(argv[2]) else None
    if old != text:
        with open(argv[2], "w", encoding="utf-8") as handle:
            handle.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
