"""What the scene generators share: one recorded call of a scene."""


def call(op, *args, **extra):
    entry = {"op": op}
    if args:
        entry["args"] = list(args)
    entry.update(extra)
    return entry
