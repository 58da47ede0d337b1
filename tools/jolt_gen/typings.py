"""Reads the package's TypeScript declarations into classes, members and constants."""
import re

CLASS_RE = re.compile(r'^\s*class (\w+)(?: extends (\w+))? \{$')
CONST_RE = re.compile(r'^\s*const (\w+): number;$')
MEMBER_RE = re.compile(r'^\s*(constructor|\w+)\((.*)\)(?:: (.+))?;$')
FIELD_RE = re.compile(r'^\s*(readonly )?(\w+): (.+);$')


class Param:
    def __init__(self, text):
        name, _, type_ = text.partition(':')
        self.optional = name.strip().endswith('?')
        self.name = name.strip().rstrip('?')
        self.type = type_.strip()


class Member:
    def __init__(self, name, params, result):
        self.name = name
        self.overloads = [params]
        self.result = result

    def arities(self):
        """Every accepted parameter count: each overload from its required count up to its full count."""
        counts = set()
        for params in self.overloads:
            required = sum(1 for p in params if not p.optional)
            counts.update(range(required, len(params) + 1))
        return sorted(counts)

    @property
    def length(self):
        return max(len(p) for p in self.overloads)


class Klass:
    def __init__(self, name, base):
        self.name = name
        self.base = base
        self.constructors = []  # parameter lists
        self.methods = {}       # name -> Member, in declaration order
        self.fields = {}        # name -> type
        self.readonly = set()


def split_params(text):
    return [Param(p) for p in text.split(',')] if text.strip() else []


def parse(path):
    classes, constants = [], []
    current = None
    with open(path, encoding='utf-8') as source:
        for line in source:
            line = line.rstrip('\n')
            if current is None:
                m = CLASS_RE.match(line)
                if m:
                    current = Klass(m.group(1), m.group(2))
                    classes.append(current)
                    continue
                m = CONST_RE.match(line)
                if m:
                    constants.append(m.group(1))
                continue
            if line.strip() == '}':
                current = None
                continue
            m = MEMBER_RE.match(line)
            if m:
                name, params = m.group(1), split_params(m.group(2))
                if name == 'constructor':
                    current.constructors.append(params)
                elif name in current.methods:
                    current.methods[name].overloads.append(params)
                else:
                    current.methods[name] = Member(name, params, (m.group(3) or 'void').strip())
                continue
            m = FIELD_RE.match(line)
            if m:
                current.fields[m.group(2)] = m.group(3)
                if m.group(1):
                    current.readonly.add(m.group(2))
                continue
            raise ValueError('unread declaration line: ' + line)
    return classes, constants
