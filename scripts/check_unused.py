#!/usr/bin/env python3
"""check_unused.py [ROOT]: lists the functions declared in src/command (in a header, or file-local
in a source) whose name nothing in src/ or tests/ uses, one "path:line: name" each, and fails when
there is one. A use by a test alone keeps a function: the seams the tests reset or replace are
used only there.

A use is the name as an identifier anywhere but in a declaration or definition of a function of
that name: a call, a function handed on as a callback, a pointer to a member, a macro's body. The
check goes by name, so it errs towards "used": every overload of a used name counts as used, a
name that is also a variable's or a member's counts as used, and so does every function declared
"override" (a base it overrides, in this tree or not, may call it). Constructors, destructors and
operators are never listed. A name only a macro pastes together ("##") is not seen, and the
tree has none. Every run first tries its rules on small trees of its own (self_test), so a rule
that stopped biting fails the run too."""
import os
import re
import sys
import tempfile

# Comments, raw and plain string literals and character literals, in the order a reader meets them.
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|' r"'(?:\\.|[^'\\\n])*'", re.S)
# Preprocessor lines with their continuations.
DIRECTIVE = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)
TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|\S")
IDENT = re.compile(r"[A-Za-z_]\w*$")
MACRO = re.compile(r"[A-Z][A-Z0-9_]*$")
# Words that stand before a "(" without naming a function being declared.
NOT_NAMES = {
    "alignas", "alignof", "decltype", "noexcept", "requires", "sizeof", "static_assert", "__attribute__",
    "auto", "bool", "char", "const", "double", "float", "int", "long", "short", "signed", "unsigned", "void",
    "volatile", "explicit", "throw", "operator", "return", "if", "while", "for", "switch",
}
SKIPPED_STATEMENTS = {"using", "typedef", "friend", "static_assert", "namespace", "extern"}


def blank(match):
    """A comment or literal replaced by as many line breaks as it spans, so lines keep their numbers."""
    text = match.group(0)
    return (' "" ' if text[:1] in "R\"'" else " ") + "\n" * text.count("\n")


def tokens(text, directives):
    """The (token, line) pairs of text without comments and literals; without preprocessor lines
    unless directives."""
    text = NOISE.sub(blank, text)
    if not directives:
        text = DIRECTIVE.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    out = []
    line = 1
    pos = 0
    for m in TOKEN.finditer(text):
        line += text.count("\n", pos, m.start())
        pos = m.start()
        out.append((m.group(0), line))
    return out


def skip_group(toks, i, open_, close):
    """The index after the group that opens at toks[i]."""
    depth = 0
    while i < len(toks):
        if toks[i][0] == open_:
            depth += 1
        elif toks[i][0] == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def without_template_head(stmt):
    """The statement without leading "template <...>" heads and [[attributes]]."""
    while stmt:
        if stmt[0][0] == "template" and len(stmt) > 1 and stmt[1][0] == "<":
            stmt = stmt[skip_group(stmt, 1, "<", ">"):]
        elif stmt[0][0] == "[" and len(stmt) > 1 and stmt[1][0] == "[":
            stmt = stmt[skip_group(stmt, 0, "[", "]"):]
        else:
            return stmt
    return stmt


def declarator(stmt, owner):
    """(name, line, index of its "(") of the function stmt declares, with name None for a
    constructor, a destructor or an operator; None when stmt declares no function (a variable, a
    type, a macro call)."""
    stmt = without_template_head(stmt)
    if not stmt or stmt[0][0] in SKIPPED_STATEMENTS:
        return None
    angle = 0
    i = 0
    while i < len(stmt):
        tok = stmt[i][0]
        if tok == "<":
            angle += 1
        elif tok == ">":
            angle = max(0, angle - 1)
        elif tok == "[" and i + 1 < len(stmt) and stmt[i + 1][0] == "[":
            i = skip_group(stmt, i, "[", "]")
            continue
        elif angle == 0 and tok in ("=", "{}"):
            return None
        elif angle == 0 and tok == "operator":
            # Its parameters follow the operator's symbol ("()" itself for the call operator).
            k = i + 1
            if k + 1 < len(stmt) and stmt[k][0] == "(" and stmt[k + 1][0] == ")":
                k += 2
            while k < len(stmt) and stmt[k][0] != "(":
                k += 1
            return (None, stmt[i][1], k) if k < len(stmt) else None
        elif angle == 0 and tok == "(":
            k = i - 1
            # A specialisation: the name stands before its template arguments.
            if k >= 0 and stmt[k][0] == ">":
                depth = 0
                while k >= 0:
                    if stmt[k][0] == ">":
                        depth += 1
                    elif stmt[k][0] == "<":
                        depth -= 1
                        if depth == 0:
                            break
                    k -= 1
                k -= 1
            name = stmt[k][0] if k >= 0 else ""
            if name in NOT_NAMES:
                i = skip_group(stmt, i, "(", ")")
                continue
            if not IDENT.match(name) or MACRO.match(name):
                return None
            before = stmt[k - 1][0] if k >= 1 else ""
            if before == "~" or name == owner or (before == "::" and k >= 2 and stmt[k - 2][0] == name):
                return None, stmt[k][1], i
            return name, stmt[k][1], i
        i += 1
    return None


def declarations(path):
    """[(name, line, is an override)] of every function path declares or defines outside a body."""
    toks = tokens(open(path, encoding="utf-8", errors="replace").read(), directives=False)
    found = []
    # Each open namespace ("ns", None) or class ("class", its name); every other brace (a body, an
    # initializer, an enum) is skipped whole where it opens.
    stack = []
    stmt = []

    def settle():
        """Books the declaration of the statement that ends here (at ";" or a body's "{")."""
        owner = stack[-1][1] if stack and stack[-1][0] == "class" else None
        got = declarator(stmt, owner)
        if got and got[0]:
            name, line, _ = got
            found.append((name, line, any(t == "override" for t, _ in stmt)))

    i = 0
    while i < len(toks):
        tok = toks[i][0]
        if tok == "{":
            words = [t for t, _ in without_template_head(stmt)]
            if words[:1] == ["inline"]:
                words = words[1:]
            if words[:1] in (["namespace"], ["extern"]) and "(" not in words and "=" not in words:
                stack.append(("ns", None))
                stmt = []
                i += 1
                continue
            if words[:1] in (["class"], ["struct"], ["union"]) and "(" not in words and "=" not in words:
                # The name before any ":" of the bases.
                head = words[1:words.index(":")] if ":" in words else words[1:]
                names = [w for w in head if IDENT.match(w) and w != "final"]
                stack.append(("class", names[-1] if names else None))
                stmt = []
                i += 1
                continue
            if words[:1] == ["enum"]:
                i = skip_group(toks, i, "{", "}")
                stmt = []
                continue
            got = declarator(stmt, stack[-1][1] if stack and stack[-1][0] == "class" else None)
            if got is None:
                # An initializer: part of the statement, which goes on to its ";".
                i = skip_group(toks, i, "{", "}")
                stmt.append(("{}", toks[i - 1][1]))
                continue
            # A brace after a name or ">" in a constructor's initializer list initializes a member.
            after = skip_group(stmt, got[2], "(", ")")
            in_inits = any(t == ":" for t, _ in stmt[after:])
            if in_inits and stmt and (IDENT.match(stmt[-1][0]) or stmt[-1][0] == ">"):
                i = skip_group(toks, i, "{", "}")
                stmt.append(("{}", toks[i - 1][1]))
                continue
            settle()
            i = skip_group(toks, i, "{", "}")
            stmt = []
            continue
        if tok == "}":
            if stack:
                stack.pop()
            stmt = []
        elif tok == ";":
            settle()
            stmt = []
        elif tok == ":" and stmt and [t for t, _ in stmt] in (["public"], ["private"], ["protected"]):
            stmt = []
        elif tok == "(":
            # A parameter list is read whole: braces of default arguments stay inside it.
            end = skip_group(toks, i, "(", ")")
            stmt.extend(toks[i:end])
            i = end
            continue
        else:
            stmt.append(toks[i])
        i += 1
    return found


def sources(root, sub):
    for base, _, files in os.walk(os.path.join(root, sub)):
        for f in sorted(files):
            if f.endswith((".cc", ".h", ".cpp", ".hpp", ".inc")):
                yield os.path.join(base, f)


def unused(root):
    """Every function of src/command below root that nothing in src/ or tests/ uses, as (path, line,
    name)."""
    declared = {}
    overridden = set()
    for path in sources(root, os.path.join("src", "command")):
        for name, line, override in declarations(path):
            declared.setdefault(name, []).append((path, line))
            if override:
                overridden.add(name)
    uses = {}
    for path in [p for sub in ("src", "tests") for p in sources(root, sub)]:
        for tok, _ in tokens(open(path, encoding="utf-8", errors="replace").read(), directives=True):
            if tok in declared:
                uses[tok] = uses.get(tok, 0) + 1
    out = []
    for name, places in declared.items():
        if name in overridden or uses.get(name, 0) > len(places):
            continue
        path, line = places[0]
        out.append((os.path.relpath(path, root), line, name))
    return sorted(out)


def self_test():
    """The rules on small trees: (what, {file below src/: text}, names expected unused)."""
    cases = [
        ("a declared and defined function nothing calls",
         {"command/a.h": "namespace c {\nint lonely(int);\n}\n",
          "command/a.cc": '#include "a.h"\nnamespace c {\nint lonely(int v) { return v; }\n}\n'}, ["lonely"]),
        ("a call elsewhere, in a macro or a default argument keeps it",
         {"command/a.h": "namespace c {\nint one();\nint two();\nint three();\nvoid f(int x = three());\n}\n",
          "app/main.cc": "int main() { return c::one(); }\n", "command/m.h": "#define TWO c::two()\n"},
         ["f"]),
        ("a callback, a member pointer and an overload of a used name",
         {"command/a.cc": "namespace {\nbool byName(int a, int b) { return a < b; }\n"
                          "struct S { void run(); void go(int); void go(); };\n}\n"
                          "void use() { sort(byName); auto p = &S::run; S().go(1); }\n"}, ["use"]),
        ("overrides and the virtual they override",
         {"command/a.h": "struct B { virtual ~B() = default; virtual void hook() = 0; };\n"
                         "struct D final : B { void hook() override; void extra() const; };\n"}, ["extra"]),
        ("constructors, destructors, operators and types are no functions",
         {"command/a.h": "namespace c {\nclass K {\n public:\n  K();\n  explicit K(int v) : v_{v}, w_(v) {}\n"
                         "  ~K();\n  bool operator==(const K&) const = default;\n private:\n  int v_;\n  int w_;\n};\n"
                         "K::K() : v_(0) {}\nK::~K() {}\nstruct P { int x{1}; };\n}\n"}, []),
        ("a use by a test keeps a function",
         {"command/a.h": "namespace c {\ntemplate <class T>\nT tested(T v);\nvoid untested();\n}\n",
          "../tests/a_test.cc": "TEST(A, B) { EXPECT_EQ(c::tested(1), 1); }\n"}, ["untested"]),
        ("a name inside a comment or a string is no use",
         {"command/a.cc": "namespace {\nvoid quiet() {}\n}\n// quiet()\nconst char* t = \"quiet()\";\n"},
         ["quiet"]),
        ("specialisations, enums, initializers and lambdas at namespace scope",
         {"command/a.h": "namespace c {\ntemplate <class T> int width(T);\ntemplate <> int width<char>(char);\n"
                         "enum class Mode { kA, kB };\nconst int n{3};\ninline auto twice = [](int v) { return 2 * v; };\n"
                         "int spare(Mode m = Mode::kA);\n}\n",
          "command/b.cc": "int f() { return c::width(1) + c::twice(c::n); }\nint main() { return f(); }\n"},
         ["main", "spare"]),
        ("what a function body declares is not read as a declaration",
         {"command/a.cc": "int outer() {\n  struct L { int inner() { return 1; } };\n  return L().inner();\n}\n"
                          "int main() { return outer(); }\n"}, ["main"]),
    ]
    failed = 0
    for what, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                path = os.path.normpath(os.path.join(root, "src", name))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as fh:
                    fh.write(text)
            found = sorted(name for _, _, name in unused(root))
        if found != sorted(expected):
            failed += 1
            print(f"check_unused.py case failed, {what}: expected {sorted(expected)}, got {found}")
    return failed


def main(root):
    bad = unused(root)
    for path, line, name in bad:
        print(f"{path}:{line}: {name} is declared but nothing in src/ or tests/ uses it")
    if self_test():
        print("check_unused.py: its own cases failed")
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
