#!/usr/bin/env python3
"""A small outer launcher for the native updater's tests.

Boots the runtime up to --boots times under a boot state root. Each boot takes the state lock,
picks a slot (the pending update when the last boot asked to restart into it, else the active
slot, else the seed), writes an attempt record, runs the slot's entry-v1 (the seed's entry for
"seed") with the boot environment, and then reads the ready and healthy markers: a candidate
that never became healthy is rejected and the boot rolls back to the slot that was active. Prints
one JSON line per boot. Boots again after a restart request or a rollback, else stops.

  outer_launcher.py --state ROOT --seed SEED_ENTRY [--boots N]
"""
import argparse
import fcntl
import json
import os
import secrets
import subprocess
import sys
import time


def read_json(path):
    try:
        with open(path, "rb") as handle:
            return json.loads(handle.read())
    except (OSError, ValueError):
        return None


def write_json(path, value):
    temporary = path + ".tmp-launcher"
    with open(temporary, "w") as handle:
        handle.write(json.dumps(value, separators=(",", ":"), sort_keys=True))
        handle.flush()
        os.fsync(handle.fileno())
    os.rename(temporary, path)


class StateLock:
    def __init__(self, root):
        self.handle = open(os.path.join(root, "state.lock"), "a")

    def __enter__(self):
        fcntl.flock(self.handle, fcntl.LOCK_EX)
        return self

    def __exit__(self, *args):
        fcntl.flock(self.handle, fcntl.LOCK_UN)
        self.handle.close()


def load_state(root):
    state = read_json(os.path.join(root, "boot-v1.json"))
    if not isinstance(state, dict):
        state = {"schemaVersion": 1, "generation": 1, "attemptCount": 0, "rejected": []}
    return state


def save_state(root, state):
    current = os.path.join(root, "boot-v1.json")
    if os.path.exists(current):
        with open(current, "rb") as handle:
            old = handle.read()
        with open(os.path.join(root, "boot-v1.previous.json"), "wb") as handle:
            handle.write(old)
    state["generation"] = state.get("generation", 0) + 1
    write_json(current, state)


def marker_matches(path, slot, nonce):
    record = read_json(path)
    return isinstance(record, dict) and record.get("slot") == slot and record.get("nonce") == nonce


def choose(root, state, restart):
    """The slot to boot and whether it is an untried candidate."""
    pending = read_json(os.path.join(root, "pending-v1.json"))
    if restart and isinstance(pending, dict) and pending.get("requestId") == restart.get("requestId"):
        slot = pending.get("candidate")
        complete = os.path.isfile(os.path.join(root, "slots", slot, "COMPLETE-v1"))
        if complete and slot not in state.get("rejected", []):
            os.remove(os.path.join(root, "pending-v1.json"))
            return slot, True
    return state.get("active") or "seed", False


def boot(root, seed, restart, number):
    with StateLock(root):
        state = load_state(root)
        slot, trial = choose(root, state, restart)
        if trial:
            state["candidate"] = slot
        state["attemptCount"] = state.get("attemptCount", 0) + 1
        save_state(root, state)
        attempt = os.path.join(root, "attempts", "boot-%d" % number)
        os.makedirs(attempt, exist_ok=True)
        nonce = secrets.token_hex(12)
        write_json(os.path.join(attempt, "boot-v1.json"),
                   {"nonce": nonce, "schemaVersion": 1, "slot": slot, "startedAt": int(time.time())})
    entry = seed if slot == "seed" else os.path.join(root, "slots", slot, "entry-v1")
    env = dict(os.environ, TOVARIN_BOOT_STATE_ROOT=root, TOVARIN_BOOT_ATTEMPT_DIR=attempt,
               TOVARIN_BOOT_INSTALL_DIR=os.path.dirname(entry))
    try:
        run = subprocess.run([entry], env=env, stdout=subprocess.PIPE, timeout=60)
        output, code = run.stdout.decode(errors="replace").strip(), run.returncode
    except OSError as error:
        output, code = str(error), -1
    healthy = (marker_matches(os.path.join(attempt, "ready-v1"), slot, nonce) and
               marker_matches(os.path.join(attempt, "healthy-v1"), slot, nonce))
    with StateLock(root):
        state = load_state(root)
        if trial:
            state.pop("candidate", None)
            if healthy:
                state["previous"] = state.get("active")
                state["active"] = slot
            else:
                state.setdefault("rejected", []).append(slot)
        save_state(root, state)
    restart_record = read_json(os.path.join(attempt, "restart-v1.json"))
    if not (isinstance(restart_record, dict) and restart_record.get("nonce") == nonce):
        restart_record = None
    print(json.dumps({"slot": slot, "trial": trial, "healthy": healthy, "exit": code,
                      "restart": restart_record is not None, "output": output}), flush=True)
    return restart_record, trial and not healthy


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--seed", required=True)
    parser.add_argument("--boots", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(args.state, exist_ok=True)
    restart = None
    for number in range(1, args.boots + 1):
        restart, rolled_back = boot(args.state, args.seed, restart, number)
        if restart is None and not rolled_back:
            break
    return 0


if __name__ == "__main__":
    sys.exit(main())
