#!/usr/bin/env python3
"""Production code reads TOVARIN_* variables only through the switch table (os/Switches.h).

Scans the C and C++ sources under modules/ and products/ (tests and benchmarks left out) as tokens, so
that comments and string contents do not count, and reports:
  - a getenv or secure_getenv call whose argument is a TOVARIN_* literal;
  - a call whose argument is not a string literal at all (the name is not visible, so it could be a
    switch), unless it is one of the few listed below with the variables it reads;
  - a row of the table whose name no production source names (a switch nobody reads).
Usage: check_switch_reads.py <source root>. Exits 1 with one line per finding.
"""
import os
import re
import sys

# The one place that calls getenv for switches.
READER = "modules/OS/src/Switches.cpp"
TABLE = "modules/OS/include/os/Switches.h"

# Calls with a computed name, each reading variables that are not switches.
COMPUTED_NAMES = {
    ("products/player_core/src/shell/VulkanDrivers.cpp", "name"): "the Vulkan loader's VK_* variables",
    ("products/player_core/src/shell/DriverShaderCache.cpp", "name"): "Mesa's shader cache variables and the folders Mesa falls back to",
    ("modules/NetTransport/src/BeastHttpTransport.cpp", "X509_get_default_cert_dir_env()"): "SSL_CERT_DIR",
    ("modules/NetTransport/src/BeastHttpTransport.cpp", "X509_get_default_cert_file_env()"): "SSL_CERT_FILE",
}

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc")
LEFT_OUT_FOLDERS = {"tests", "bench", "testing"}
READ_CALLS = {"getenv", "secure_getenv"}

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
NUMBER = re.compile(r"\.?[0-9](?:[0-9A-Za-z_.]|'(?=[0-9A-Za-z])|[eEpP][+-])*")
RAW_OPEN = re.compile(r'(?:u8|u|U|L)?R"([^()\\ \t\n]{0,16})\(')
STRING_OPEN = re.compile(r'(?:u8|u|U|L)?"')
CHAR_OPEN = re.compile(r"(?:u8|u|U|L)?'")


def tokens(text):
    """(kind, value, line) for identifiers, string literals (value: contents) and punctuation."""
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c in " \t\r\f\v\\":
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif m := RAW_OPEN.match(text, i):
            close = ")" + m.group(1) + '"'
            end = text.find(close, m.end())
            end = n if end < 0 else end
            yield ("string", text[m.end():end], line)
            line += text.count("\n", i, end)
            i = min(n, end + len(close))
        elif m := STRING_OPEN.match(text, i):
            j = m.end()
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            yield ("string", text[m.end():j], line)
            i = j + 1
        elif m := CHAR_OPEN.match(text, i):
            j = m.end()
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        elif m := NUMBER.match(text, i):
            i = m.end()
        elif m := IDENT.match(text, i):
            yield ("ident", m.group(0), line)
            i = m.end()
        else:
            yield ("punct", c, line)
            i += 1


def read_calls(text):
    """(line, argument tokens) of each getenv-like call."""
    toks = list(tokens(text))
    for k, (kind, value, line) in enumerate(toks):
        if kind != "ident" or value not in READ_CALLS:
            continue
        if k + 1 >= len(toks) or toks[k + 1][1] != "(":
            continue  # named, not called
        if k > 0 and toks[k - 1][0] == "ident" and toks[k - 1][1] not in ("return", "std"):
            continue  # "char* getenv(const char*)" declares
        depth, args = 0, []
        for kind2, value2, _ in toks[k + 1:]:
            if value2 == "(" and kind2 == "punct":
                depth += 1
                if depth == 1:
                    continue
            elif value2 == ")" and kind2 == "punct":
                depth -= 1
                if depth == 0:
                    break
            args.append((kind2, value2))
        if ("ident", "char") in args:
            continue  # a declaration's parameter list
        yield line, args


def findings_in(relative, text):
    out = []
    for line, args in read_calls(text):
        if len(args) == 1 and args[0][0] == "string":
            if args[0][1].startswith("TOVARIN_"):
                out.append(f"{relative}:{line}: reads {args[0][1]} with getenv; use os::readSwitch")
            continue
        argument = "".join(v if k != "string" else '"' + v + '"' for k, v in args)
        if (relative, argument) not in COMPUTED_NAMES:
            out.append(f"{relative}:{line}: getenv({argument}) computes its name; read switches through "
                       "os::readSwitch and other variables through os::readEnvironment")
    return out


def self_test():
    cases = [
        ('const char* v = std::getenv("TOVARIN_A");', 1),
        ('const char* v = getenv ( "TOVARIN_A" );', 1),
        ('const char* v = ::getenv("TOVARIN_A");', 1),
        ('const char* v = secure_getenv("TOVARIN_A");', 1),
        ('const char* v = std::getenv("HOME");', 0),
        ('return std::getenv("TOVARIN_A");', 1),
        ('const char* v = std::getenv(name);', 1),
        ('const char* v = std::getenv(prefix + "TOVARIN_A");', 1),
        ('// std::getenv("TOVARIN_A")\nint x;', 0),
        ('/* std::getenv("TOVARIN_A") */ int x;', 0),
        ('const char* t = "std::getenv(\\"TOVARIN_A\\")";', 0),
        ('const char* t = R"x(std::getenv("TOVARIN_A"))x";', 0),
        ("char c = '\"'; const char* v = std::getenv(\"TOVARIN_A\");", 1),
        ("int n = 1'000; const char* v = std::getenv(\"TOVARIN_A\");", 1),
        ('extern "C" char* getenv(const char* name);', 0),
        ('auto f = &std::getenv;', 0),
        ('const char* v = os::readSwitch("TOVARIN_A");', 0),
    ]
    failed = []
    for text, expected in cases:
        got = len(findings_in("case.cpp", text))
        if got != expected:
            failed.append(f"self-test: {text!r}: {got} findings, expected {expected}")
    return failed


def table_names(root):
    with open(os.path.join(root, TABLE), encoding="utf-8") as f:
        text = f.read()
    body = text[text.index("kSwitches[] = {"):text.index("};", text.index("kSwitches[] = {"))]
    return re.findall(r'\{"(TOVARIN_[A-Z0-9_]+(?:<n>)?)",', body)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = sys.argv[1]
    problems = self_test()
    literals = set()
    for top in ("modules", "products"):
        for folder, subfolders, files in os.walk(os.path.join(root, top)):
            subfolders[:] = sorted(d for d in subfolders if d not in LEFT_OUT_FOLDERS)
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if relative != TABLE:
                    literals.update(v for k, v, _ in tokens(text) if k == "string" and v.startswith("TOVARIN_"))
                if relative != READER:
                    problems.extend(findings_in(relative, text))
    for name in table_names(root):
        if name not in literals:
            problems.append(f"{TABLE}: {name} is in the table but no production source names it")
    for problem in problems:
        print(problem)
    if not problems:
        print("every TOVARIN_* read goes through os/Switches.h")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
