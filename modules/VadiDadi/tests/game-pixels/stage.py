#!/usr/bin/env python3
"""Stages one game folder as an installable bundle (game.json, provenance.json and its files) the
way the player gets it: a built-in library game as the build stages the player's content, a web
game folder as the publishing tool builds its release (before signing).

Usage: stage.py library|web FOLDER OUTPUT
"""

import importlib.machinery
import os
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
TOOLS = {
    "library": os.path.join(ROOT, "products", "player_core", "content", "stage-player-content.py"),
    "web": os.path.join(ROOT, "tools", "publish", "tovarin-publish.py"),
}


def load(path):
    # The staging script as a module of its own (its file name is no module name).
    name = "stager_" + os.path.basename(path).split(".")[0].replace("-", "_")
    loader = importlib.machinery.SourceFileLoader(name, path)
    module = types.ModuleType(name)
    module.__file__ = path
    sys.path.insert(0, os.path.dirname(path))
    loader.exec_module(module)
    return module


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in TOOLS:
        sys.exit(__doc__)
    kind, folder, output = sys.argv[1:]
    tool = load(TOOLS[kind])
    if kind == "library":
        _, _, files = tool.build_bundle(folder, None)
    else:
        try:
            _, _, files, _ = tool.build_bundle(folder)
        except tool.PublishError as error:
            sys.exit("stage.py: %s" % error)
    for path, data in files.items():
        target = os.path.join(output, *path.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as handle:
            handle.write(data)


if __name__ == "__main__":
    main()
