#!/usr/bin/env python3
"""Generates C++ headers from .msg and .srv interface definitions.

One definition file in, one header out: <out>/<pkg>/<msg|srv>/<snake_name>.hpp
holding the struct(s), their CDR type support and a YAML printer.

Usage: rosidl_gen.py --out DIR interfaces/<pkg>/<msg|srv>/<Name>.<msg|srv>
"""
import argparse
import ast
import os
import re
import sys

# ROS type -> (C++ type, CDR size in bytes)
PRIMITIVES = {
    'bool': ('bool', 1),
    'byte': ('uint8_t', 1),
    'char': ('uint8_t', 1),
    'int8': ('int8_t', 1),
    'uint8': ('uint8_t', 1),
    'int16': ('int16_t', 2),
    'uint16': ('uint16_t', 2),
    'int32': ('int32_t', 4),
    'uint32': ('uint32_t', 4),
    'int64': ('int64_t', 8),
    'uint64': ('uint64_t', 8),
    'float32': ('float', 4),
    'float64': ('double', 8),
}
INTEGER_TYPES = {'byte', 'char', 'int8', 'uint8', 'int16', 'uint16', 'int32',
                 'uint32', 'int64', 'uint64'}

NAME_RE = re.compile(r'^[a-zA-Z][a-zA-Z0-9_]*$')
CONST_NAME_RE = re.compile(r'^[A-Z][A-Z0-9_]*$')


class GenError(Exception):
    pass


def snake_case(name):
    s = re.sub(r'([A-Z]+)([A-Z][a-z])', r'\1_\2', name)
    s = re.sub(r'([a-z0-9])([A-Z])', r'\1_\2', s)
    return s.lower()


class Type:
    """A field type: base (primitive, 'string' or 'pkg/Name'), string bound,
    array kind (None, 'fixed', 'bounded', 'unbounded') and size."""

    def __init__(self, text, pkg):
        m = re.match(r'^([A-Za-z0-9_/]+)(<=(\d+))?(\[(<=)?(\d*)\])?$', text)
        if not m:
            raise GenError('bad type "%s"' % text)
        base, self.string_bound = m.group(1), m.group(3)
        self.string_bound = int(self.string_bound) if self.string_bound else None
        self.array = None
        self.size = None
        if m.group(4):
            if m.group(5):
                if not m.group(6):
                    raise GenError('bounded sequence without bound in "%s"' % text)
                self.array, self.size = 'bounded', int(m.group(6))
            elif m.group(6):
                self.array, self.size = 'fixed', int(m.group(6))
            else:
                self.array = 'unbounded'
        if base in PRIMITIVES or base == 'string':
            self.base = base
        elif base == 'wstring':
            raise GenError('wstring is not supported')
        else:
            if '/' in base:
                parts = base.split('/')
                if len(parts) == 3 and parts[1] == 'msg':
                    parts = [parts[0], parts[2]]
                if len(parts) != 2:
                    raise GenError('bad type "%s"' % base)
                self.base = '%s/%s' % tuple(parts)
            elif base == 'Header' and pkg != 'std_msgs':
                self.base = 'std_msgs/Header'
            else:
                self.base = '%s/%s' % (pkg, base)
        if self.string_bound is not None and self.base != 'string':
            raise GenError('only strings take a length bound: "%s"' % text)

    @property
    def is_primitive(self):
        return self.base in PRIMITIVES

    @property
    def is_string(self):
        return self.base == 'string'

    @property
    def is_nested(self):
        return not self.is_primitive and not self.is_string

    def element_cpp(self):
        if self.is_primitive:
            return PRIMITIVES[self.base][0]
        if self.is_string:
            return 'std::string'
        pkg, name = self.base.split('/')
        return '::%s::msg::%s' % (pkg, name)

    def cpp(self):
        e = self.element_cpp()
        if self.array == 'fixed':
            return 'std::array<%s, %d>' % (e, self.size)
        if self.array:
            return 'std::vector<%s>' % e
        return e

    def include(self):
        if self.is_nested:
            pkg, name = self.base.split('/')
            return '%s/msg/%s.hpp' % (pkg, snake_case(name))
        return None

    def min_wire_bytes(self):
        if self.is_primitive:
            return PRIMITIVES[self.base][1]
        if self.is_string:
            return 4
        return 1


def split_comment(line):
    quote = None
    for i, c in enumerate(line):
        if quote:
            if c == '\\':
                continue
            if c == quote:
                quote = None
        elif c in '"\'':
            quote = c
        elif c == '#':
            return line[:i]
    return line


def cpp_string_literal(s):
    out = '"'
    for ch in s:
        if ch == '"':
            out += '\\"'
        elif ch == '\\':
            out += '\\\\'
        elif ch == '\n':
            out += '\\n'
        elif ch == '\t':
            out += '\\t'
        elif ord(ch) < 0x20:
            out += '\\x%02x' % ord(ch)
        else:
            out += ch
    return out + '"'


def scalar_literal(base, value, text):
    """A C++ literal for one value of a primitive or string type."""
    if base == 'string':
        if not isinstance(value, str):
            value = str(value)
        return cpp_string_literal(value)
    if base == 'bool':
        if isinstance(value, str):
            low = value.lower()
            if low in ('true', '1'):
                return 'true'
            if low in ('false', '0'):
                return 'false'
            raise GenError('bad bool value "%s"' % text)
        return 'true' if value else 'false'
    if base in INTEGER_TYPES:
        if isinstance(value, bool) or not isinstance(value, int):
            raise GenError('bad integer value "%s"' % text)
        if base.startswith('u') or base in ('byte', 'char'):
            if value < 0:
                raise GenError('negative value for %s: "%s"' % (base, text))
            return '%dULL' % value if base == 'uint64' else '%d' % value
        if base == 'int64':
            return '%dLL' % value
        return '%d' % value
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise GenError('bad float value "%s"' % text)
    lit = repr(float(value))
    if lit in ('inf', '-inf', 'nan'):
        lit = {'inf': 'std::numeric_limits<double>::infinity()',
               '-inf': '-std::numeric_limits<double>::infinity()',
               'nan': 'std::numeric_limits<double>::quiet_NaN()'}[lit]
    return lit + ('f' if base == 'float32' and 'numeric' not in lit else '')


def parse_value(text, base):
    text = text.strip()
    if base == 'string':
        if len(text) >= 2 and text[0] == text[-1] and text[0] in '"\'':
            return ast.literal_eval(text)
        return text
    if base == 'bool':
        return text
    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError):
        raise GenError('bad value "%s"' % text)


def default_literal(ftype, text):
    if ftype.is_nested:
        raise GenError('nested types take no default value')
    if not ftype.array:
        return scalar_literal(ftype.base, parse_value(text, ftype.base), text)
    text = text.strip()
    if not (text.startswith('[') and text.endswith(']')):
        raise GenError('array default must be a list: "%s"' % text)
    try:
        values = ast.literal_eval(text) if ftype.base not in ('bool',) else \
            [v.strip() for v in text[1:-1].split(',') if v.strip()]
    except (ValueError, SyntaxError):
        raise GenError('bad list "%s"' % text)
    if ftype.array == 'fixed' and len(values) != ftype.size:
        raise GenError('default needs %d values: "%s"' % (ftype.size, text))
    if ftype.array == 'bounded' and len(values) > ftype.size:
        raise GenError('default exceeds bound %d: "%s"' % (ftype.size, text))
    return '{' + ', '.join(scalar_literal(ftype.base, v, text) for v in values) + '}'


class Field:
    def __init__(self, ftype, name, default):
        self.type, self.name, self.default = ftype, name, default


class Constant:
    def __init__(self, ftype, name, value):
        self.type, self.name, self.value = ftype, name, value


def parse_block(lines, pkg, where):
    fields, constants = [], []
    for lineno, raw in lines:
        line = split_comment(raw).strip()
        if not line:
            continue
        try:
            m = re.match(r'^(\S+)\s+([A-Za-z][A-Za-z0-9_]*)\s*=\s*(.*)$', line)
            if m:
                ftype = Type(m.group(1), pkg)
                if ftype.array or ftype.is_nested:
                    raise GenError('constants must be primitives or strings')
                if not CONST_NAME_RE.match(m.group(2)):
                    raise GenError('constant names are upper case: "%s"' % m.group(2))
                constants.append(Constant(ftype, m.group(2),
                                          scalar_literal(ftype.base, parse_value(m.group(3), ftype.base),
                                                         m.group(3))))
                continue
            parts = line.split(None, 2)
            if len(parts) < 2:
                raise GenError('expected "type name [default]"')
            ftype = Type(parts[0], pkg)
            if not NAME_RE.match(parts[1]):
                raise GenError('bad field name "%s"' % parts[1])
            default = default_literal(ftype, parts[2]) if len(parts) == 3 else None
            if any(f.name == parts[1] for f in fields):
                raise GenError('duplicate field "%s"' % parts[1])
            fields.append(Field(ftype, parts[1], default))
        except GenError as e:
            raise GenError('%s:%d: %s' % (where, lineno, e))
    return fields, constants


class Emitter:
    def __init__(self):
        self.lines = []

    def __call__(self, text=''):
        self.lines.append(text)

    def text(self):
        return '\n'.join(self.lines) + '\n'


def emit_struct(e, name, fields, constants):
    e('struct %s' % name)
    e('{')
    e('  using SharedPtr = std::shared_ptr<%s>;' % name)
    e('  using ConstSharedPtr = std::shared_ptr<const %s>;' % name)
    e('  using UniquePtr = std::unique_ptr<%s>;' % name)
    e('  using ConstUniquePtr = std::unique_ptr<const %s>;' % name)
    e()
    for c in constants:
        if c.type.is_string:
            e('  static constexpr const char* %s = %s;' % (c.name, c.value))
        else:
            e('  static constexpr %s %s = %s;' % (c.type.cpp(), c.name, c.value))
    if constants:
        e()
    if not fields:
        e('  // An empty structure still carries one byte on the wire.')
        e('  uint8_t structure_needs_at_least_one_member = 0;')
    for f in fields:
        if f.default is not None:
            e('  %s %s = %s;' % (f.type.cpp(), f.name, f.default if not f.type.array
                                 else '%s%s' % (f.type.cpp(), f.default)))
        elif f.type.is_primitive and f.type.array != 'unbounded' and f.type.array != 'bounded':
            e('  %s %s{};' % (f.type.cpp(), f.name))
        else:
            e('  %s %s;' % (f.type.cpp(), f.name))
    e()
    members = [f.name for f in fields] or ['structure_needs_at_least_one_member']
    e('  bool operator==(const %s& other) const' % name)
    e('  {')
    e('    return ' + ' &&\n      '.join('%s == other.%s' % (m, m) for m in members) + ';')
    e('  }')
    e('  bool operator!=(const %s& other) const { return !(*this == other); }' % name)
    e('};')
    e()


def emit_serialize_field(e, f, qual):
    t = f.type
    acc = 'm.%s' % f.name
    if t.array in ('unbounded', 'bounded'):
        if t.array == 'bounded':
            e('  ::rosidl_runtime_cpp::check_bound(%s.size(), %d, "%s");' % (acc, t.size, f.name))
        e('  cdr.serialize(static_cast<uint32_t>(%s.size()));' % acc)
    if t.array:
        if t.is_primitive and t.base != 'bool':
            e('  if (!%s.empty()) cdr.serializeArray(%s.data(), %s.size());' % (acc, acc, acc))
            return
        e('  for (const auto& item : %s) {' % acc)
        emit_serialize_scalar(e, t, 'item', f.name, '    ')
        e('  }')
        return
    emit_serialize_scalar(e, t, acc, f.name, '  ')


def emit_serialize_scalar(e, t, acc, fname, ind):
    if t.is_nested:
        e('%s::rosidl_runtime_cpp::MessageTypeSupport<%s>::serialize(cdr, %s);' % (ind, t.element_cpp(), acc))
    elif t.is_string:
        if t.string_bound is not None:
            e('%s::rosidl_runtime_cpp::check_bound(%s.size(), %d, "%s");' % (ind, acc, t.string_bound, fname))
        e('%scdr.serialize(%s);' % (ind, acc))
    elif t.base == 'bool':
        e('%scdr.serialize(static_cast<bool>(%s));' % (ind, acc))
    else:
        e('%scdr.serialize(%s);' % (ind, acc))


def emit_size_field(e, f):
    t = f.type
    acc = 'm.%s' % f.name
    if t.array in ('unbounded', 'bounded'):
        e('  offset = ::rosidl_runtime_cpp::cdr_align(offset, 4, clear_padding) + 4;')
    if t.array:
        if t.is_primitive and t.base != 'bool':
            e('  if (!%s.empty()) {' % acc)
            e('    offset = ::rosidl_runtime_cpp::cdr_align(offset, %d, clear_padding) + %d * %s.size();'
              % (PRIMITIVES[t.base][1], PRIMITIVES[t.base][1], acc))
            e('  }')
            return
        if t.base == 'bool':
            e('  offset += %s.size();' % acc)
            return
        e('  for (const auto& item : %s) {' % acc)
        emit_size_scalar(e, t, 'item', '    ')
        e('  }')
        return
    emit_size_scalar(e, t, acc, '  ')


def emit_size_scalar(e, t, acc, ind):
    if t.is_nested:
        e('%soffset = ::rosidl_runtime_cpp::MessageTypeSupport<%s>::serialized_size(%s, offset, clear_padding);'
          % (ind, t.element_cpp(), acc))
    elif t.is_string:
        e('%soffset = ::rosidl_runtime_cpp::cdr_string_end(%s, offset, clear_padding);' % (ind, acc))
    else:
        n = PRIMITIVES[t.base][1]
        if n == 1:
            e('%soffset += 1;' % ind)
        else:
            e('%soffset = ::rosidl_runtime_cpp::cdr_align(offset, %d, clear_padding) + %d;' % (ind, n, n))


def emit_deserialize_field(e, f):
    t = f.type
    acc = 'm.%s' % f.name
    if t.array in ('unbounded', 'bounded'):
        e('  {')
        e('    uint32_t count = 0;')
        e('    cdr.deserialize(count);')
        if t.array == 'bounded':
            e('    ::rosidl_runtime_cpp::check_bound(count, %d, "%s");' % (t.size, f.name))
        e('    ::rosidl_runtime_cpp::ensure_available(cdr, count, %d);' % t.min_wire_bytes())
        if t.is_primitive and t.base != 'bool' and PRIMITIVES[t.base][1] == 1:
            e('    ::rosidl_runtime_cpp::read_byte_sequence(cdr, %s, count);' % acc)
            e('  }')
            return
        e('    %s.resize(count);' % acc)
        if t.is_primitive and t.base != 'bool':
            e('    if (count != 0) cdr.deserializeArray(%s.data(), count);' % acc)
        elif t.base == 'bool':
            e('    for (uint32_t i = 0; i < count; ++i) {')
            e('      bool value = false;')
            e('      cdr.deserialize(value);')
            e('      %s[i] = value;' % acc)
            e('    }')
        else:
            e('    for (auto& item : %s) {' % acc)
            emit_deserialize_scalar(e, t, 'item', f.name, '      ')
            e('    }')
        e('  }')
        return
    if t.array == 'fixed':
        if t.is_primitive:
            e('  cdr.deserializeArray(%s.data(), %s.size());' % (acc, acc))
        else:
            e('  for (auto& item : %s) {' % acc)
            emit_deserialize_scalar(e, t, 'item', f.name, '    ')
            e('  }')
        return
    emit_deserialize_scalar(e, t, acc, f.name, '  ')


def emit_deserialize_scalar(e, t, acc, fname, ind):
    if t.is_nested:
        e('%s::rosidl_runtime_cpp::MessageTypeSupport<%s>::deserialize(cdr, %s);' % (ind, t.element_cpp(), acc))
    else:
        e('%scdr.deserialize(%s);' % (ind, acc))
        if t.is_string and t.string_bound is not None:
            e('%s::rosidl_runtime_cpp::check_bound(%s.size(), %d, "%s");' % (ind, acc, t.string_bound, fname))


def emit_type_support(e, cpp_name, dds_name, ros_name, fields):
    e('template <>')
    e('struct MessageTypeSupport<%s>' % cpp_name)
    e('{')
    e('  static const char* dds_type_name() { return "%s"; }' % dds_name)
    e('  static const char* ros_type_name() { return "%s"; }' % ros_name)
    e()
    e('  static void serialize(eprosima::fastcdr::Cdr& cdr, const %s& m)' % cpp_name)
    e('  {')
    if not fields:
        e('    cdr.serialize(m.structure_needs_at_least_one_member);')
    body = Emitter()
    for f in fields:
        emit_serialize_field(body, f, cpp_name)
    for line in body.lines:
        e('  ' + line)
    e('  }')
    e()
    e('  // Offset at which the serialised form of m ends when it starts at')
    e('  // `offset` from the alignment origin; clears padding when asked.')
    e('  static size_t serialized_size(const %s& m, size_t offset = 0, char* clear_padding = nullptr)' % cpp_name)
    e('  {')
    e('    (void)m;')
    e('    (void)clear_padding;')
    if not fields:
        e('    return offset + 1;')
    else:
        body = Emitter()
        for f in fields:
            emit_size_field(body, f)
        for line in body.lines:
            e('  ' + line)
        e('    return offset;')
    e('  }')
    e()
    e('  static void deserialize(eprosima::fastcdr::Cdr& cdr, %s& m)' % cpp_name)
    e('  {')
    if not fields:
        e('    cdr.deserialize(m.structure_needs_at_least_one_member);')
    body = Emitter()
    for f in fields:
        emit_deserialize_field(body, f)
    for line in body.lines:
        e('  ' + line)
    e('  }')
    e('};')
    e()
    e('template <>')
    e('struct is_message<%s> : std::true_type {};' % cpp_name)
    e()


def emit_yaml(e, name, fields):
    e('inline void to_block_style_yaml(const %s& msg, std::ostream& out, size_t indentation = 0)' % name)
    e('{')
    if not fields:
        e('  ::rosidl_runtime_cpp::yaml::key(out, indentation, "structure_needs_at_least_one_member");')
        e('  out << " " << static_cast<unsigned>(msg.structure_needs_at_least_one_member) << "\\n";')
    for f in fields:
        t = f.type
        acc = 'msg.%s' % f.name
        e('  ::rosidl_runtime_cpp::yaml::key(out, indentation, "%s");' % f.name)
        if t.array:
            e('  if (%s.size() == 0) {' % acc)
            e('    out << " []\\n";')
            e('  } else {')
            e('    out << "\\n";')
            e('    for (const auto& item : %s) {' % acc)
            if t.is_nested:
                e('      // "- " then the item\'s first field on the same line, the rest below it.')
                e('      std::ostringstream item_out;')
                e('      to_block_style_yaml(item, item_out, indentation + 2);')
                e('      ::rosidl_runtime_cpp::yaml::item_start(out, indentation);')
                e('      out << " " << item_out.str().substr(indentation + 2);')
            else:
                e('      ::rosidl_runtime_cpp::yaml::item_start(out, indentation);')
                e('      out << " ";')
                e('      ::rosidl_runtime_cpp::yaml::value(out, item);')
                e('      out << "\\n";')
            e('    }')
            e('  }')
        elif t.is_nested:
            e('  out << "\\n";')
            e('  to_block_style_yaml(%s, out, indentation + 2);' % acc)
        else:
            e('  out << " ";')
            e('  ::rosidl_runtime_cpp::yaml::value(out, %s);' % acc)
            e('  out << "\\n";')
    e('}')
    e()
    e('inline std::string to_yaml(const %s& msg, bool use_flow_style = false)' % name)
    e('{')
    e('  (void)use_flow_style;  // block style only')
    e('  std::ostringstream out;')
    e('  to_block_style_yaml(msg, out, 0);')
    e('  return out.str();')
    e('}')
    e()


def generate(path, pkg, kind, name):
    with open(path, encoding='utf-8') as fh:
        lines = list(enumerate(fh.read().splitlines(), 1))
    blocks = []
    if kind == 'srv':
        seps = [i for i, (_, l) in enumerate(lines) if l.strip() == '---']
        if len(seps) != 1:
            raise GenError('%s: a service needs exactly one "---" line' % path)
        blocks.append(('%s_Request' % name, parse_block(lines[:seps[0]], pkg, path)))
        blocks.append(('%s_Response' % name, parse_block(lines[seps[0] + 1:], pkg, path)))
    else:
        blocks.append((name, parse_block(lines, pkg, path)))

    includes = set()
    for _, (fields, _c) in blocks:
        for f in fields:
            inc = f.type.include()
            if inc:
                includes.add(inc)

    e = Emitter()
    e('// Generated from %s/%s/%s.%s by rosidl_gen.py. Do not edit.' % (pkg, kind, name, kind))
    e('#pragma once')
    e()
    for std in ('array', 'cstdint', 'limits', 'memory', 'ostream', 'sstream', 'string', 'type_traits', 'vector'):
        e('#include <%s>' % std)
    e()
    e('#include <fastcdr/Cdr.h>')
    e()
    e('#include "rosidl_runtime_cpp/type_support.hpp"')
    e('#include "rosidl_runtime_cpp/cdr_checks.hpp"')
    e('#include "rosidl_runtime_cpp/cdr_size.hpp"')
    e('#include "rosidl_runtime_cpp/yaml_print.hpp"')
    for inc in sorted(includes):
        e('#include "%s"' % inc)
    e()
    e('namespace %s::%s {' % (pkg, kind))
    e()
    for sname, (fields, constants) in blocks:
        emit_struct(e, sname, fields, constants)
    if kind == 'srv':
        e('struct %s' % name)
        e('{')
        e('  using Request = %s_Request;' % name)
        e('  using Response = %s_Response;' % name)
        e('};')
        e()
    for sname, (fields, _c) in blocks:
        emit_yaml(e, sname, fields)
    e('}  // namespace %s::%s' % (pkg, kind))
    e()
    e('namespace rosidl_runtime_cpp {')
    e()
    for sname, (fields, _c) in blocks:
        emit_type_support(e, '::%s::%s::%s' % (pkg, kind, sname),
                          '%s::%s::dds_::%s_' % (pkg, kind, sname),
                          '%s/%s/%s' % (pkg, kind, sname), fields)
    if kind == 'srv':
        e('template <>')
        e('struct ServiceTypeSupport<::%s::srv::%s>' % (pkg, name))
        e('{')
        e('  using Request = ::%s::srv::%s_Request;' % (pkg, name))
        e('  using Response = ::%s::srv::%s_Response;' % (pkg, name))
        e('  static const char* ros_type_name() { return "%s/srv/%s"; }' % (pkg, name))
        e('};')
        e()
        e('template <>')
        e('struct is_service<::%s::srv::%s> : std::true_type {};' % (pkg, name))
        e()
    e('}  // namespace rosidl_runtime_cpp')
    return e.text()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--out', required=True, help='include root for the generated headers')
    ap.add_argument('files', nargs='+')
    args = ap.parse_args()
    try:
        for path in args.files:
            kind = os.path.basename(os.path.dirname(os.path.abspath(path)))
            pkg = os.path.basename(os.path.dirname(os.path.dirname(os.path.abspath(path))))
            name, ext = os.path.splitext(os.path.basename(path))
            if ext[1:] != kind or kind not in ('msg', 'srv'):
                raise GenError('%s: expected <pkg>/msg/<Name>.msg or <pkg>/srv/<Name>.srv' % path)
            if not re.match(r'^[A-Z][A-Za-z0-9]*$', name):
                raise GenError('%s: type names are CamelCase' % path)
            text = generate(path, pkg, kind, name)
            out_dir = os.path.join(args.out, pkg, kind)
            os.makedirs(out_dir, exist_ok=True)
            out_path = os.path.join(out_dir, snake_case(name) + '.hpp')
            tmp = out_path + '.tmp'
            with open(tmp, 'w', encoding='utf-8') as fh:
                fh.write(text)
            os.replace(tmp, out_path)
    except GenError as err:
        print('rosidl_gen: error: %s' % err, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
