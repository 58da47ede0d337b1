"""Emits the member thunks: plain functions, one per member and class that declares it, spread
over a fixed number of translation units, and the tables that point at them."""
import json
import re

UNITS = 30
STATIC_RE = re.compile(r'^s[A-Z]')
# The library's arithmetic operators appear under names of their own (Add, MulVec3, DivFloat ...).
OPERATOR_RE = re.compile(r'^(Add|Sub|Mul|Div)(Vec3|RVec3|Vec4|Float|Quat|Mat44|RMat44)?$')
OPERATORS = {'Add': '+', 'Sub': '-', 'Mul': '*', 'Div': '/'}


def is_script_interface(name):
    return name.endswith('JS') or name.endswith('JS2')


def ident(text):
    return re.sub(r'\W', '_', text)


class Plan:
    def __init__(self, classes, overlay):
        self.classes = classes
        self.index = {c.name: i for i, c in enumerate(classes)}
        self.by_name = {c.name: c for c in classes}
        self.overlay = overlay
        skip = set(overlay.get('skip', []))
        absent = set(overlay.get('absentTypes', []))
        glue = set(overlay['glue']) | set(overlay['valueClasses']) | absent
        glue |= {k[:-5] for k in skip if k.endswith('#type')}
        self.skip = skip
        # Members the package names apart where the library overloads one name or an operator.
        self.library_names = overlay.get('libraryNames', {})
        self.types = {}
        # Value classes: members run on the receiver's components; their constructors and
        # components are the value-class script's.
        self.value_types = {n: VALUE_TYPES[n] for n in overlay['valueClasses']}
        for c in classes:
            if c.name in glue or c.name.endswith('Em') or is_script_interface(c.name):
                continue
            self.types[c.name] = overlay['types'].get(c.name, 'JPH::' + c.name)
        same = overlay.get('sameTypeAs', {})
        self.index_types = [(self.types[n], self.index[n]) for n in self.types if n not in same]
        # Library types that two script classes share (RMat44 is Mat44 here): admitted loosely.
        self.ambiguous = {self.types[n] for n in same if n in self.types}

    def thunk_keys(self, c):
        """(key, kind, payload) of every thunk class `c` declares."""
        out = []
        if c.name in self.value_types:
            for m in c.methods.values():
                if not (m.name.startswith('get_') or m.name.startswith('set_')):
                    out.append((c.name + '.' + m.name, 'method', m))
            # Value objects hold their components themselves; these serve arena wrappers.
            for f in c.fields:
                out.append((c.name + '.' + f + '#get', 'get', f))
                out.append((c.name + '.' + f + '#set', 'set', f))
            return [k for k in out if k[0] not in self.skip]
        if c.constructors:
            out.append((c.name + '#new', 'new', None))
        for m in c.methods.values():
            if m.name.startswith('get_') and m.name[4:] in c.fields:
                continue
            if m.name.startswith('set_') and m.name[4:] in c.fields:
                continue
            out.append((c.name + '.' + m.name, 'method', m))
        for f in c.fields:
            out.append((c.name + '.' + f + '#get', 'get', f))
            if f not in c.readonly:
                out.append((c.name + '.' + f + '#set', 'set', f))
        return [k for k in out if k[0] not in self.skip]


VALUE_TYPES = {'Vec3': 'JPH::Vec3', 'RVec3': 'JPH::Vec3', 'Quat': 'JPH::Quat', 'Float3': 'JPH::Float3',
               'BodyID': 'JPH::BodyID'}


def wanted(plan, type_):
    """The library types a declared parameter type admits."""
    if type_.endswith('MemRef') and type_ in plan.index:
        return 'thunks::MemRef<%d>' % plan.index[type_]
    if type_ in ('number', 'boolean') or (type_ not in plan.by_name and re.match(r'^[A-Z]\w*$', type_)
                                          and type_ not in VALUE_TYPES):
        return 'thunks::Number'
    if type_ in VALUE_TYPES:
        return VALUE_TYPES[type_]
    if type_ in plan.types and plan.types[type_] not in plan.ambiguous:
        return plan.types[type_]
    return 'thunks::Any'


def wanted_operand(plan, type_):
    """The operand type of an operator member, so the operator overload is chosen by it."""
    if type_ == 'number':
        return 'float'
    w = wanted(plan, type_)
    return None if w.startswith('thunks::') else w


def call_args(plan, params, count):
    args = []
    for i, p in enumerate(params[:count]):
        out = p.name.startswith('out') or p.name.startswith('io')
        args.append('a.%s<%s>(%d, "%s")' % ('out' if out else 'in', wanted(plan, p.type), i, p.name))
    return ', '.join(args)


ARRAY_TYPES = ('PhysicsMaterialList', 'TriangleList', 'VertexList', 'IndexedTriangleList', 'BodyIDVector',
               'KeyframeVector', 'AnimatedJointVector')


def is_array_type(plan, c):
    cpp = plan.types[c.name]
    return cpp.startswith('JPH::Array<') or cpp.split('::')[-1] in ARRAY_TYPES


def method_body(plan, c, m, ci):
    value = c.name in plan.value_types
    cpp = plan.value_types[c.name] if value else plan.types[c.name]
    static = bool(STATIC_RE.match(m.name))
    lines = []
    if not static and value:
        lines.append('    thunks::ValueSelf<%s> receiver(s, f, "%s receiver");' % (cpp, c.name))
        lines.append('    auto& self = receiver.value;')
    elif not static:
        lines.append('    auto& self = thunks::self<%s>(s, f, %d, "%s receiver");' % (cpp, ci, c.name))
    if m.name == 'at' and not value and is_array_type(plan, c):
        lines.append('    thunks::checkElementIndex(self, f, "%s");' % c.name)
    lines.append('    thunks::Args a(s, f);')
    lines.append('    const ScopedJoltWork work;')
    # Each accepted count calls the overload that declares that many parameters.
    cases = []
    for params in m.overloads:
        required = sum(1 for p in params if not p.optional)
        for k in range(required, len(params) + 1):
            if k not in [x[0] for x in cases]:
                cases.append((k, params))
    cases.sort(key=lambda x: x[0])
    library = plan.library_names.get(c.name + '.' + m.name, m.name)
    # "Name(Type)": the one argument is taken as that type, to choose among the library's overloads.
    operand_type = None
    if library.endswith(')') and '(' in library:
        library, operand_type = library[:-1].split('(', 1)
    library_operator = library.startswith('operator')
    target = ('%s::%s' % (cpp, library)) if static else ('self.%s' % library)
    largest = cases[-1][0]
    if largest == 0:
        lines.append('    (void)arity;')
    lines.append('    switch (arity < %d ? arity : %d) {' % (largest, largest) if largest else '    {')
    renamed = (c.name + '.' + m.name) in plan.library_names
    operator = OPERATOR_RE.match(m.name) if not static and not renamed else None
    for k, params in cases:
        expr = '%s(%s)' % (target, call_args(plan, params, k))
        if operand_type and k == 1:
            expr = '%s(static_cast<const %s&>(%s))' % (target, operand_type, call_args(plan, params, 1))
        elif library == 'operator[]' and k == 1:
            expr = 'self[static_cast<unsigned>(%s)]' % call_args(plan, params, 1)
        elif library_operator and k == 1:
            # Compared or combined as the library's own operator on the declared operand type.
            symbol = library[len('operator'):].strip()
            operand = wanted_operand(plan, params[0].type) or cpp
            expr = '(self %s static_cast<const %s&>(%s))' % (symbol, operand, call_args(plan, params, 1))
        elif operator and k == 1:
            expr = '(self %s static_cast<const %s&>(%s))' % (
                OPERATORS[operator.group(1)], wanted_operand(plan, params[0].type), call_args(plan, params, 1)) \
                if wanted_operand(plan, params[0].type) else '(self %s %s)' % (OPERATORS[operator.group(1)],
                                                                             call_args(plan, params, 1))
        if largest == 0:
            lines.append('    {')
        elif k == largest:
            lines.append('    default: {')
        else:
            lines.append('    case %d: {' % k)
        done = ['        a.writeBack();'] + (['        receiver.writeBack();'] if value and not static else [])
        if m.result == 'void':
            lines.append('        %s;' % expr)
            lines += done
            lines.append('        return NativeValue();')
        elif m.result.endswith('MemRef') and m.result in plan.index:
            # A typed pointer into native memory, wrapped as its memory reference class.
            lines.append('        auto* r = %s;' % expr)
            lines += done
            lines.append('        return thunks::memRefResult(s, %d, r);' % plan.index[m.result])
        else:
            lines.append('        decltype(auto) r = %s;' % expr)
            lines += done
            lines.append('        return thunks::result<decltype(r)>(s, member, r);')
        lines.append('    }')
    lines.append('    }')
    return lines


def constructor_body(plan, c, ci):
    cpp = plan.types[c.name]
    lines = ['    thunks::Args a(s, f);', '    switch (arity) {']
    cases = []
    for params in c.constructors:
        required = sum(1 for p in params if not p.optional)
        for k in range(required, len(params) + 1):
            if k not in [x[0] for x in cases]:
                cases.append((k, params))
    cases.sort(key=lambda x: x[0])
    largest = cases[-1][0]
    for k, params in cases:
        lines.append('    %s {' % ('default:' if k == largest else 'case %d:' % k))
        lines.append('        return thunks::constructed<%s>(s, %d, [&](void* p) { new (p) %s(%s); });'
                     % (cpp, ci, cpp, call_args(plan, params, k)))
        lines.append('    }')
    lines.append('    }')
    return lines


def emit(plan, members, out_dir, write):
    """Writes ClassIndex.h, Thunks_NN.cpp and SurfaceThunks.cpp; returns the line map of every unit."""
    classes = plan.classes
    header = ['// Generated by tools/jolt_gen/gen_jolt.py; do not edit.', '#pragma once', '',
              '#include "JoltHeaders.h"', '#include "ThunkSupport.h"', '',
              'namespace tovarin::jolt_binding::detail::thunks {', '']
    type_map = []
    for cpp, i in plan.index_types:
        type_map.append((len(header) + 1, len(header) + 1, classes[i].name + '#type'))
        header.append('template <> struct ClassIndex<%s> { static constexpr int value = %d; };' % (cpp, i))
    header += ['', '} // namespace tovarin::jolt_binding::detail::thunks', '']
    write(out_dir + '/ClassIndex.h', '\n'.join(header))

    per_unit = (len(classes) + UNITS - 1) // UNITS
    functions = {}  # key -> function name
    line_map = {}
    for u in range(UNITS):
        body = ['// Generated by tools/jolt_gen/gen_jolt.py; do not edit.', '#include "ClassIndex.h"', '',
                'namespace tovarin::jolt_binding::detail {', '']
        unit_map = []
        for ci in range(u * per_unit, min(len(classes), (u + 1) * per_unit)):
            c = classes[ci]
            if c.name not in plan.types and c.name not in plan.value_types:
                continue
            for key, kind, payload in plan.thunk_keys(c):
                fn = ('%s_%d_%s' % (kind, ci, ident(key.split('.', 1)[-1].split('#')[0]))) if kind != 'new' \
                    else 'new_%d' % ci
                start = len(body) + 1
                cpp = plan.types.get(c.name)
                if kind == 'new':
                    body.append('NativeValue %s(GeneratedState& s, const CallFrame& f, std::size_t arity) {' % fn)
                    body += constructor_body(plan, c, ci)
                elif kind == 'method':
                    body.append('NativeValue %s(GeneratedState& s, const CallFrame& f, std::size_t arity, int member) {'
                                % fn)
                    body += method_body(plan, c, payload, ci)
                elif kind in ('get', 'set') and c.name in plan.value_types:
                    vcpp = plan.value_types[c.name]
                    body.append('NativeValue %s(GeneratedState& s, const CallFrame& f, std::size_t, int) {' % fn)
                    body.append('    thunks::ValueSelf<%s> receiver(s, f, "%s receiver");' % (vcpp, c.name))
                    if kind == 'get':
                        body.append('    return NativeValue(double(receiver.value.%s));' % payload)
                    else:
                        body.append('    receiver.value.%s = static_cast<float>(f.argument(0).toNumber());' % payload)
                        body.append('    receiver.writeBack();')
                        body.append('    return NativeValue();')
                elif kind == 'get':
                    body.append('NativeValue %s(GeneratedState& s, const CallFrame& f, std::size_t, int member) {' % fn)
                    body.append('    auto& self = thunks::self<%s>(s, f, %d, "%s receiver");' % (cpp, ci, c.name))
                    body.append('    return thunks::fieldRead(s, f, member, self.%s, "%s.%s index");'
                                % (payload, c.name, payload))
                else:
                    body.append('NativeValue %s(GeneratedState& s, const CallFrame& f, std::size_t, int member) {' % fn)
                    body.append('    auto& self = thunks::self<%s>(s, f, %d, "%s receiver");' % (cpp, ci, c.name))
                    body.append('    thunks::fieldWrite(s, f, member, self.%s, "%s", "%s.%s index");'
                                % (payload, payload, c.name, payload))
                    body.append('    return NativeValue();')
                body.append('}')
                body.append('')
                unit_map.append((start, len(body), key))
                functions[key] = fn
        body += ['} // namespace tovarin::jolt_binding::detail', '']
        name = 'Thunks_%02d.cpp' % u
        write(out_dir + '/' + name, '\n'.join(body))
        line_map[name] = unit_map

    # The tables.
    table = ['// Generated by tools/jolt_gen/gen_jolt.py; do not edit.', '#include "ClassIndex.h"', '',
             'namespace tovarin::jolt_binding::detail {', '']
    for key, fn in functions.items():
        if key.endswith('#new'):
            table.append('NativeValue %s(GeneratedState&, const CallFrame&, std::size_t);' % fn)
        else:
            table.append('NativeValue %s(GeneratedState&, const CallFrame&, std::size_t, int);' % fn)
    table.append('')
    table.append('const SurfaceThunks kSurfaceThunks[kSurfaceMemberCount] = {')
    for ci, name, length, mask, kind, declaring in members:
        d = classes[plan.index[declaring]]
        call = setter = None
        if kind in (1, 2):  # accessor
            call = functions.get(d.name + '.' + name + '#get')
            setter = functions.get(d.name + '.' + name + '#set')
        elif kind == 0:
            if name.startswith('get_') and name[4:] in d.fields:
                call = functions.get(d.name + '.' + name[4:] + '#get')
            elif name.startswith('set_') and name[4:] in d.fields:
                call = functions.get(d.name + '.' + name[4:] + '#set')
            else:
                call = functions.get(d.name + '.' + name)
        table.append('    {%s, %s},' % (call or 'nullptr', setter or 'nullptr'))
    table.append('};')
    table.append('')
    table.append('const ConstructorThunk kSurfaceConstructors[kSurfaceClassCount] = {')
    for c in classes:
        table.append('    %s,' % functions.get(c.name + '#new', 'nullptr'))
    table.append('};')
    table.append('')
    hook_map = []
    table.append('const ClassHooks kSurfaceClassHooks[kSurfaceClassCount] = {')
    for i, c in enumerate(classes):
        if c.name not in plan.types:
            table.append('    {},')
            continue
        cpp = plan.types[c.name]
        base = c.base if c.base in plan.types else None
        parts = []
        if base and (c.name + '#upcast') not in plan.skip:
            parts.append(('&upcastObject<%s, %s>,' % (cpp, plan.types[base]), c.name + '#upcast'))
        else:
            parts.append(('nullptr,', c.name + '#upcast'))
        layout = (c.name + '#layout') not in plan.skip
        parts.append(('&destroyArena<%s>,' % cpp if layout else 'nullptr,', c.name + '#layout'))
        refc = 'GetRefCount' in c.methods and (c.name + '#refcount') not in plan.skip
        parts.append(('&refCountArena<%s>,' % cpp if refc else 'nullptr,', c.name + '#refcount'))
        parts.append(('sizeof(%s), alignof(%s)' % (cpp, cpp) if layout else '0, 0', c.name + '#layout'))
        table.append('    {')
        for text, key in parts:
            hook_map.append((len(table) + 1, len(table) + 1, key))
            table.append('        ' + text)
        table.append('    },')
    table.append('};')
    table += ['', '} // namespace tovarin::jolt_binding::detail', '']
    write(out_dir + '/SurfaceThunks.cpp', '\n'.join(table))
    line_map['SurfaceThunks.cpp'] = hook_map
    line_map['ClassIndex.h'] = type_map
    return line_map, len(functions)
