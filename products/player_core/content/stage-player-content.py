#!/usr/bin/env python3
"""Stages the player's built-in content as a player content set.

Reads the launcher and the library games from this folder (each a folder with bundle.json,
index.html, main.js and one stylesheet), writes each as an installable bundle (game.json,
provenance.json and its files) into a new generation under OUTPUT/player-content, then the
generation marker and, last, the active manifest OUTPUT/.tovarin-player-content-v2.json.
The generation is named after the content, so an unchanged content set stages the same bytes.
"""

import argparse
import hashlib
import json
import os
import shutil
import struct
import sys
import tempfile

CONTENT_DIRECTORY = "player-content"
MANIFEST_NAME = ".tovarin-player-content-v2.json"
MARKER_NAME = ".tovarin-player-content-generation-v2"
MARKER_BYTES = b"tovarin-player-content-generation-v2\n"
IDENTITY_DOMAIN = b"tovarin.vor-uzaduzov-urezode.bundle.v1\0"
LIBRARY_PLACEHOLDER = b"/*@LIBRARY@*/[]"

EMSCRIPTEN_PROFILE = {
    "environment": "web", "execution": "main-thread", "memory": "growable", "node": "off",
    "filesystem": "none", "workers": "module", "pthreads": "off", "sharedArrayBuffer": "off",
    "memory64": "off", "wasmLoading": "fetch", "compileStreaming": "on", "instantiateStreaming": "on",
}


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def descriptor(path, data, mime, role):
    return {"path": path, "bytes": len(data), "sha256": sha256(data), "mime": mime, "role": role}


def source_map(source):
    text = json.dumps({"version": 3, "sourceRoot": "tovarin-source:///", "sources": [source], "names": [],
                       "mappings": "AAAA"}, separators=(",", ":"))
    return text.encode()


def frame(value):
    return struct.pack(">Q", value)


def bundle_identity(manifest_bytes, declared, files):
    """The bundle identity: SHA-256 over the domain, the manifest and every declared file in path order,
    each framed by its length."""
    stream = IDENTITY_DOMAIN + frame(len(manifest_bytes)) + manifest_bytes
    for path in sorted({item["path"] for item in declared}):
        data = files[path].encode() if isinstance(files[path], str) else files[path]
        stream += frame(len(path.encode())) + path.encode() + frame(len(data)) + data
    return sha256(stream)


def build_bundle(source, library):
    """The bundle's files by logical path and its game.json and provenance.json bytes."""
    description = json.loads(read(os.path.join(source, "bundle.json")))
    stylesheet = next(name for name in sorted(os.listdir(source)) if name.endswith(".css"))
    entry = read(os.path.join(source, "main.js"))
    if library is not None:
        if LIBRARY_PLACEHOLDER not in entry:
            sys.exit("stage-player-content: the launcher's main.js lacks the library placeholder")
        entry = entry.replace(LIBRARY_PLACEHOLDER, json.dumps(library, ensure_ascii=False).encode())
    document = read(os.path.join(source, "index.html"))
    files = {
        "main.js": entry,
        "main.js.map": source_map("main.js"),
        "index.html": document,
        "styles/" + stylesheet: read(os.path.join(source, stylesheet)),
    }
    manifest = {
        "schemaVersion": 4,
        "id": description["id"],
        "title": description["title"],
        "capabilityProfile": "vor-uzaduzov-urezode/4",
        "minContract": 13,
        "assets": [],
        "permissions": description.get("permissions", []),
        "warmUp": [],
        "entry": descriptor("main.js", files["main.js"], "text/javascript", "entry"),
        "sourceMap": descriptor("main.js.map", files["main.js.map"], "application/json", "source-map"),
        "dependencies": [],
        "emscriptenProfile": EMSCRIPTEN_PROFILE,
        "initialDocument": descriptor("index.html", document, "text/html", "initial-document"),
        "styles": [descriptor("styles/" + stylesheet, files["styles/" + stylesheet], "text/css", "stylesheet")],
    }
    manifest_bytes = (json.dumps(manifest, indent=2, sort_keys=True, ensure_ascii=False) + "\n").encode()
    declared = [manifest["entry"], manifest["sourceMap"], manifest["initialDocument"]] + manifest["styles"]

    identity = bundle_identity(manifest_bytes, declared, files)
    provenance = {
        "schemaVersion": 2,
        "artifactIdentity": identity,
        "generator": "tovarin-player-content",
        "outputs": [{"path": "game.json", "bytes": len(manifest_bytes), "sha256": sha256(manifest_bytes), "role": "manifest"}]
        + [{"path": item["path"], "bytes": item["bytes"], "sha256": item["sha256"], "role": item["role"]} for item in declared],
        "packages": [],
        "build": {"realmDefines": {"workers": []}},
    }
    files["game.json"] = manifest_bytes
    files["provenance.json"] = (json.dumps(provenance, indent=2, sort_keys=True) + "\n").encode()
    return description, identity, files


def write_bundle(directory, files):
    for path, data in files.items():
        target = os.path.join(directory, *path.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as handle:
            handle.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--content", required=True, help="this content folder")
    parser.add_argument("--output", required=True, help="the runtime root to stage into")
    parser.add_argument("--stamp", help="a file touched once staging succeeded")
    arguments = parser.parse_args()

    library_root = os.path.join(arguments.content, "library")
    library_ids = sorted(os.listdir(library_root))
    games = []
    for game_id in library_ids:
        description, identity, files = build_bundle(os.path.join(library_root, game_id), None)
        if description["id"] != game_id:
            sys.exit("stage-player-content: folder %s holds bundle %s" % (game_id, description["id"]))
        games.append((description, identity, files))
    catalogue = [{"id": d["id"], "title": d["title"], "description": d["description"]} for d, _, _ in games]
    launcher, launcher_identity, launcher_files = build_bundle(os.path.join(arguments.content, "launcher"), catalogue)

    generation = "gen-" + sha256((launcher_identity + "".join(identity for _, identity, _ in games)).encode())[:32]
    content_root = os.path.join(arguments.output, CONTENT_DIRECTORY)
    os.makedirs(content_root, exist_ok=True)
    final = os.path.join(content_root, generation)
    if not os.path.isdir(final):
        staging = tempfile.mkdtemp(prefix=".staging-", dir=content_root)
        write_bundle(os.path.join(staging, "startup"), launcher_files)
        for description, _, files in games:
            write_bundle(os.path.join(staging, "library", description["id"]), files)
        with open(os.path.join(staging, MARKER_NAME), "wb") as handle:
            handle.write(MARKER_BYTES)
        os.rename(staging, final)

    manifest = {
        "version": 2,
        "mode": "launcher",
        "generation": generation,
        "startup": CONTENT_DIRECTORY + "/" + generation + "/startup",
        "libraries": [{"id": d["id"], "path": CONTENT_DIRECTORY + "/" + generation + "/library/" + d["id"]} for d, _, _ in games],
    }
    manifest_path = os.path.join(arguments.output, MANIFEST_NAME)
    with open(manifest_path + ".tmp", "w", encoding="utf-8") as handle:
        handle.write(json.dumps(manifest, indent=2) + "\n")
    os.replace(manifest_path + ".tmp", manifest_path)

    # Earlier generations are no longer named by the manifest.
    for entry in os.listdir(content_root):
        if entry != generation:
            shutil.rmtree(os.path.join(content_root, entry), ignore_errors=True)
    if arguments.stamp:
        with open(arguments.stamp, "w") as handle:
            handle.write(generation + "\n")


if __name__ == "__main__":
    main()
