#!/usr/bin/env python3
"""Prints the device report bodies and facts hashes that DeviceReportTests.cpp expects.

Run once by hand; its output is pasted into the test. The document is built with Python's own JSON
writer (sorted keys, compact separators, UTF-8 as is) and hashed with 64-bit FNV-1a, independently of
the C++ code under test.
"""
import json
import struct


def compact(document):
    return json.dumps(document, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def fnv1a64(text):
    value = 0xCBF29CE484222325
    for byte in text.encode("utf-8"):
        value ^= byte
        value = (value * 0x100000001B3) % (1 << 64)
    return "%016x" % value


def single(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def full(include_ids, refresh=True, scale=1.1):
    launch = {"appVersion": "1.4.2", "hostContract": 13, "channel": "stable-c13", "distribution": "steam",
              "build": "b-77", "processArch": "x86_64", "jsEngine": "v8",
              "gpu": {"vendor": "Mesa", "model": "llvmpipe", "driver": "tab\there \x1f \u20ac", "backend": "Vulkan"}}
    display = {"count": 2, "primaryWidth": 1920, "primaryHeight": 1080, "primaryScale": single(scale)}
    if refresh:
        display["primaryRefreshHz"] = 60
    snapshot = {"os": {"name": "Debian GNU/Linux", "version": "12", "build": "6.1.0"},
                "machineManufacturer": "Framework", "machineModel": "Laptop 13",
                "cpu": {"model": "Ryzen 7", "physicalCores": 8, "logicalCores": 16},
                "memoryBytes": 17179869184, "display": display}
    root = {"schemaVersion": 3, "product": "game_catalogue", "platform": "linux", "snapshot": snapshot,
            "launch": launch}
    if include_ids:
        root["launchID"] = "11111111-2222-4333-8444-555555555555"
        root["installationID"] = "0f8a1c2e-3b4d-4e5f-9a6b-7c8d9e0f1a2b"
    return root


print("body:", compact(full(True)))
print("hash:", fnv1a64(compact(full(False, refresh=False))))
print("hash at scale 1.25:", fnv1a64(compact(full(False, refresh=False, scale=1.25))))
empty = {"schemaVersion": 3, "launchID": "", "product": "", "platform": "", "snapshot": {},
         "launch": {"appVersion": "unknown", "hostContract": 13}}
print("empty body:", compact(empty))
print("empty hash:", fnv1a64(compact({k: v for k, v in empty.items() if k != "launchID"})))
