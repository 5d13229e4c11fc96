#!/usr/bin/env python3
"""Checks that the run-time's sources can share a translation unit with the others of their folder.

The run-time compiles in unity batches (cmake/Unity.cmake): up to VANTLE_RUNTIME_UNITY_BATCH sources of
one folder under src/ are one translation unit. A file-local name (anonymous namespace, `static`,
an unscoped enumerator, a namespace-scope constant) is then visible to the files after it. Two
of one name are a redefinition at best; at worst two overloads, and a call in one file silently
takes the other's. This reads the sources (text, not C++: it errs towards reporting) and fails on:
  - a file-local name two sources of one folder define;
  - a file-local function of one source that another source of its folder calls unqualified
    (that call could now resolve to it);
  - a macro a source defines and leaves defined (neither #undef'd nor defined alike in a header);
  - a file-scope `using namespace` of a namespace our sources open (it reaches the rest of the batch).
"Calls" is read widely: a file-local function's name, unqualified, followed by `(` or `<`, after `&`,
or standing alone as an argument (a callback) counts as a use. It lists, without failing, file-scope
`using namespace` of other namespaces. The sources CMakeLists.txt compiles alone
(VANTLE_SOURCES_ALONE) are left out.
Usage: tools/unity_names/unity_names.py [SOURCE_ROOT]   (the checkout's root; default: this one's)
"""
import collections
import fnmatch
import os
import re
import sys

KEYWORDS = set('''alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t
char16_t char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export extern false
float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr operator or
or_eq private protected public register reinterpret_cast requires return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true try typedef typeid typename
union unsigned using virtual void volatile wchar_t while xor xor_eq final override'''.split())
IDENT = re.compile(r'[A-Za-z_]\w*$')
TOKEN = re.compile(r'[A-Za-z_]\w*|::|->|\d[\w.\']*|\S')
DEFINE = re.compile(r'#\s*define\s+(\w+)(\([^)]*\))?(.*)$')


def macro_body(m):
    """A #define's parameters and replacement, spaces evened out: two definitions alike compare equal."""
    return ' '.join(((m.group(2) or '') + ' ' + m.group(3)).split())


def strip(text):
    """The code with comments and string and character literals blanked, and its directives apart."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            end = n if j < 0 else j + 2
            out.append('\n' * text.count('\n', i, end) or ' ')
            i = end
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + '\n' * text.count('\n', i, end))
            i = end
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    code, directives = [], []
    for line in re.sub(r'\\\n', ' ', ''.join(out)).split('\n'):
        if line.lstrip().startswith('#'):
            directives.append(line.strip())
            code.append('')
        else:
            code.append(line)
    return '\n'.join(code), directives


def operand_ends(x):
    """Whether a token can end an operand (so a `&` after it is the binary and, not an address)."""
    return (IDENT.match(x) and x not in KEYWORDS) or x in (')', ']') or x[:1].isdigit() or x in ('""', "''")


def address_taken(toks, k):
    return toks[k - 1] == '&' and not (k >= 2 and operand_ends(toks[k - 2]))


def is_argument(toks, k):
    """Whether toks[k] stands alone as an argument of a call (not an `if (x)` nor a braced list)."""
    if toks[k - 1] not in ('(', ',') or toks[k + 1] not in (',', ')'):
        return False
    depth, j = 0, k - 1
    while j >= 0:
        x = toks[j]
        if x in (')', ']', '}'):
            depth += 1
        elif x in ('(', '[', '{'):
            if depth == 0:
                break
            depth -= 1
        j -= 1
    if j < 1 or toks[j] != '(':
        return False
    callee = toks[j - 1]
    return (IDENT.match(callee) and callee not in KEYWORDS) or callee in ('>', ')')


def without_attributes(toks):
    out, k = [], 0
    while k < len(toks):
        if toks[k] in ('__attribute__', 'alignas', '__declspec') and k + 1 < len(toks) and toks[k + 1] == '(':
            depth = 0
            k += 1
            while k < len(toks):
                depth += {'(': 1, ')': -1}.get(toks[k], 0)
                if depth == 0:
                    break
                k += 1
            k += 1
        elif toks[k] == '[' and k + 1 < len(toks) and toks[k + 1] == '[':
            k = toks.index(']', k) + 2
        else:
            out.append(toks[k])
            k += 1
    return out


def declared(toks):
    """(name, kind) a namespace-scope declaration (its tokens up to ';' or '{') declares."""
    t = without_attributes(toks)
    if t[:1] == ['template']:
        depth = 0
        for k, x in enumerate(t):
            depth += {'<': 1, '>': -1}.get(x, 0)
            if x == '>' and depth == 0:
                t = t[k + 1:]
                break
    if not t:
        return None, None
    if t[0] in ('struct', 'class', 'union', 'enum'):
        k = 2 if t[0] == 'enum' and len(t) > 1 and t[1] in ('class', 'struct') else 1
        if k < len(t) and IDENT.match(t[k]) and (k + 1 == len(t) or t[k + 1] in ('{', ':', 'final')):
            return t[k], 'type'
        return None, None
    if t[0] == 'using':
        if len(t) > 2 and t[2] == '=':
            return t[1], 'type'
        if len(t) > 1 and t[1] == 'namespace':
            return ''.join(t[2:]), 'using-namespace'
        return None, None
    if t[0] == 'typedef':
        for k in range(len(t) - 2):
            if t[k] == '(' and t[k + 1] == '*' and IDENT.match(t[k + 2]):
                return t[k + 2], 'type'
        names = [x for x in t if IDENT.match(x) and x not in KEYWORDS]
        return (names[-1], 'type') if names else (None, None)
    if t[0] in ('static_assert', 'namespace', 'extern', 'friend'):
        return None, None
    # A declaration a macro writes: NAME_IN_CAPITALS(name, ...).
    if re.match(r'[A-Z][A-Z0-9_]+$', t[0]) and len(t) > 2 and t[1] == '(' and IDENT.match(t[2]):
        return t[2], 'function'
    depth, prev = 0, None
    for k, x in enumerate(t):
        if x == '<':
            depth += 1
        elif x == '>' and depth:
            depth -= 1
        elif depth == 0:
            if x == '(':
                if k + 3 < len(t) and t[k + 1] in ('*', '&') and IDENT.match(t[k + 2]) and t[k + 3] in (')', '['):
                    return t[k + 2], 'variable'
                if prev == 'operator' or (k >= 2 and t[k - 2] in ('operator', '::')):
                    return None, None
                if prev and IDENT.match(prev) and prev not in KEYWORDS:
                    return prev, 'function'
                return None, None
            if x in ('=', '[', '{', ';', ':'):
                break
        prev = x
    if prev and IDENT.match(prev) and prev not in KEYWORDS and not (len(t) > 1 and t[-2] == '::'):
        return prev, 'variable'
    return None, None


def further_declarators(t):
    """The names a declaration's further declarators (after top-level commas) declare."""
    names, depth = [], 0
    for k, x in enumerate(t):
        if x in ('(', '{', '[', '<'):
            depth += 1
        elif x in (')', '}', ']', '>') and depth:
            depth -= 1
        elif x == ',' and depth == 0:
            j = k + 1
            while j < len(t) and t[j] in ('*', '&', 'const'):
                j += 1
            if j < len(t) and IDENT.match(t[j]):
                names.append(t[j])
    return names


class Source:
    def __init__(self, path):
        self.path = path
        code, directives = strip(open(path, encoding='utf-8', errors='replace').read())
        toks = TOKEN.findall(code)
        self.local = {}          # file-local name -> kind
        self.using = []          # file-scope using-directives
        self.calls = set()       # names used unqualified where a function of another source could answer
        for k in range(1, len(toks) - 1):
            if toks[k - 1] in ('.', '->', '::') or not IDENT.match(toks[k]) or toks[k] in KEYWORDS:
                continue
            # A call, a call with template arguments, a function's address, or a function handed on
            # as an argument (a callback).
            if toks[k + 1] in ('(', '<') or address_taken(toks, k) or is_argument(toks, k):
                self.calls.add(toks[k])
        self.macros = []         # (name, body) defined and left defined
        for i, d in enumerate(directives):
            m = DEFINE.match(d)
            if m and not any(re.match(r'#\s*undef\s+%s\b' % m.group(1), e) for e in directives[i + 1:]):
                self.macros.append((m.group(1), macro_body(m)))
        self.walk(toks)

    def record(self, stmt, anonymous):
        if not stmt:
            return
        name, kind = declared(stmt)
        if not name:
            return
        if kind == 'using-namespace':
            self.using.append(name)
            return
        head = stmt[:stmt.index(name)] if name in stmt else stmt
        if anonymous or ('static' in head and kind in ('function', 'variable')) or \
                (kind == 'variable' and any(x in ('const', 'constexpr') for x in head) and
                 not any(x in ('extern', 'inline') for x in head)):
            self.local.setdefault(name, kind)
            if kind == 'variable':
                for more in further_declarators(stmt[stmt.index(name) + 1:] if name in stmt else []):
                    self.local.setdefault(more, kind)

    def walk(self, toks):
        scopes, stmt, i = [], [], 0
        at_namespace = lambda: all(s != 'other' for s in scopes)
        while i < len(toks):
            x = toks[i]
            if not at_namespace():
                if x == '{':
                    scopes.append('other')
                elif x == '}':
                    scopes.pop()
                    if at_namespace():
                        stmt = []
                i += 1
                continue
            if x == '{':
                if stmt[:1] == ['namespace'] or stmt[:2] == ['inline', 'namespace']:
                    scopes.append('anonymous' if stmt == ['namespace'] else 'named')
                elif stmt[:1] == ['extern'] and len(stmt) <= 2:
                    scopes.append('extern')
                else:
                    self.record(stmt, 'anonymous' in scopes)
                    if stmt[:1] == ['enum'] and not (len(stmt) > 1 and stmt[1] in ('class', 'struct')):
                        self.enumerators(toks, i + 1, 'anonymous' in scopes)
                    scopes.append('other')
                stmt = []
            elif x == '}':
                if scopes:
                    scopes.pop()
                stmt = []
            elif x == ';':
                self.record(stmt, 'anonymous' in scopes)
                stmt = []
            else:
                stmt.append(x)
            i += 1

    def enumerators(self, toks, i, anonymous):
        depth, expect = 1, True
        while i < len(toks) and depth:
            x = toks[i]
            if x in '({[':
                depth += 1
            elif x in ')}]':
                depth -= 1
            elif depth == 1 and x == ',':
                expect = True
                i += 1
                continue
            if depth == 1 and expect and IDENT.match(x):
                self.local.setdefault(x, 'enumerator')
            expect = False
            i += 1


def alone_patterns(root):
    text = open(os.path.join(root, 'CMakeLists.txt')).read()
    m = re.search(r'file\(GLOB VANTLE_SOURCES_ALONE CONFIGURE_DEPENDS([^)]*)\)', text)
    return m.group(1).split() if m else []


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
    root = os.path.normpath(root)
    alone = alone_patterns(root)
    header_macros = collections.defaultdict(set)   # name -> the bodies headers give it
    own_namespaces = set()                         # the namespaces our sources open
    folders = collections.defaultdict(list)
    for d, _, files in os.walk(os.path.join(root, 'src')):
        for f in sorted(files):
            path = os.path.join(d, f)
            rel = os.path.relpath(path, root)
            if f.endswith(('.h', '.cpp')):
                code, directives = strip(open(path, encoding='utf-8', errors='replace').read())
                own_namespaces.update(re.findall(r'\bnamespace\s+([A-Za-z_]\w*)\s*(?:::\s*\w+\s*)*\{', code))
            if f.endswith('.h'):
                for m in (DEFINE.match(x) for x in directives):
                    if m:
                        header_macros[m.group(1)].add(macro_body(m))
            elif f.endswith('.cpp') and rel != 'src/host/main.cpp' and \
                    not any(fnmatch.fnmatch(rel, p) for p in alone):
                folders[d].append(Source(path))
    problems = []
    notes = []
    for folder, sources in sorted(folders.items()):
        owners = collections.defaultdict(list)
        for s in sources:
            for name in s.local:
                owners[name].append(s)
        for name, own in sorted(owners.items()):
            if len(own) > 1:
                problems.append('%s: file-local in %s' % (name, ', '.join(os.path.relpath(s.path, root) for s in own)))
        for s in sources:
            for name, kind in sorted(s.local.items()):
                if kind != 'function':
                    continue
                callers = [o for o in sources if o is not s and name in o.calls and name not in o.local]
                if callers:
                    problems.append('%s: file-local in %s, called in %s' % (
                        name, os.path.relpath(s.path, root), ', '.join(os.path.relpath(o.path, root) for o in callers)))
            for macro, body in s.macros:
                if body not in header_macros.get(macro, ()):
                    problems.append('%s: macro left defined at the end of %s%s' % (
                        macro, os.path.relpath(s.path, root),
                        ' (a header defines it otherwise)' if macro in header_macros else ''))
            for used in s.using:
                if used.split('::')[0] in own_namespaces:
                    problems.append('using namespace %s at file scope in %s (it reaches the rest of the batch: '
                                    'qualify the names)' % (used, os.path.relpath(s.path, root)))
                else:
                    notes.append('using namespace %s at file scope in %s' % (used, os.path.relpath(s.path, root)))
    for n in notes:
        print('note: ' + n)
    for p in problems:
        print('clash: ' + p)
    if problems:
        print('%d clashes in a unity batch: give each name one of its own file, #undef the macro, qualify the '
              'names a using-directive brought, or list the source in VANTLE_SOURCES_ALONE' % len(problems))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
