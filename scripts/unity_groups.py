#!/usr/bin/env python3
"""unity_groups.py [--headers NAMES] SIZE FILE...: groups the sources of one target for a unity build, each group
of at most SIZE files compiled as one translation unit; prints "GROUP<tab>FILE" for each source
in a group of two or more. The others are compiled on their own.

In one translation unit what a file keeps to itself (its anonymous namespace) is seen by the
files after it. Two files with a file-local name in common would then either fail to compile or,
worse, quietly call the other file's overload; so no group holds two files that define the same
name when one of them is file-local or no header declares it. A file whose file-local name is declared in a header of the
project stays alone (a header another file of the group includes would bring it in), and a file
with a "using namespace" outside any function, which changes the lookup of the files after it,
comes last in its group. "unity_groups.py --write-headers NAMES" saves the names the headers
declare, for the runs of one configure.
"""
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_]\w*")
# Macro calls at namespace scope (TEST, TEST_F, INSTANTIATE_TEST_SUITE_P, ...) define no name of
# their own that could clash without the compiler saying so.
MACRO = re.compile(r"^[A-Z][A-Z0-9_]*$")
KEYWORDS = {
    "const", "constexpr", "consteval", "constinit", "inline", "static", "extern", "thread_local",
    "volatile", "mutable", "unsigned", "signed", "long", "short", "int", "char", "bool", "void",
    "auto", "double", "float", "typename", "template", "operator", "noexcept", "override", "final",
    "std", "size_t", "decltype", "requires", "explicit", "virtual", "friend",
}


# Comments, raw and plain string literals, character literals and preprocessor lines (with their
# continuations), in the order a reader meets them.
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'
                   r"'(?:\\.|[^'\\\n])*'|^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.S | re.M)


def strip(text):
    """The text without comments, string and character literals and preprocessor lines."""
    return NOISE.sub(lambda m: '""' if m.group(0)[:1] in "R\"'" else " ", text)


def declared_name(head):
    """The name a declaration at namespace scope introduces, None when it introduces none."""
    head = re.sub(r"^\s*template\s*<[^{;]*?>\s*", "", head.strip())
    head = re.sub(r"\[\[[^\]]*\]\]", " ", head)
    m = re.match(r"(?:struct|class|union|enum(?:\s+class)?)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)", head)
    if m:
        return m.group(1)
    m = re.match(r"using\s+([A-Za-z_]\w*)\s*=", head)
    if m:
        return m.group(1)
    if head.startswith("using") or head.startswith("namespace") or head.startswith("static_assert"):
        return None
    # A function: the name before the first "(" outside template brackets; a variable: the name
    # before "=", "{" or "[".
    depth = 0
    cut = len(head)
    for k, ch in enumerate(head):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth = max(0, depth - 1)
        elif depth == 0 and ch in "(={[":
            cut = k
            break
    names = [w for w in IDENT.findall(head[:cut]) if w not in KEYWORDS]
    if not names:
        return None
    name = names[-1]
    # A qualified name (a member or an earlier declared function) introduces nothing new.
    if "operator" in head[:cut] or re.search(r"::\s*" + name + r"\s*$", head[:cut]):
        return None
    return None if MACRO.match(name) else name


def scan(path):
    """(file-local names, names declared at namespace scope, {name: what a using-declaration at
    namespace scope names}, opens a namespace at file scope)."""
    text = strip(open(path, encoding="utf-8", errors="replace").read())
    local, public, usings = set(), set(), {}
    opens = False
    # Each open brace: "anon", "ns" (named namespace) or "body" (anything else); depth counts the
    # braces inside the innermost body.
    stack = []
    head = ""
    for m in re.finditer(r"[{};]|[^{};]+", text):
        tok = m.group(0)
        at_ns_scope = not stack or stack[-1] != "body"
        if tok == "{":
            h = head.strip()
            if at_ns_scope and re.fullmatch(r"(?:inline\s+)?namespace", h):
                stack.append("anon")
            elif at_ns_scope and re.fullmatch(r"(?:inline\s+)?namespace\s+[\w:]+", h):
                stack.append("ns")
            else:
                if at_ns_scope:
                    name = declared_name(h)
                    if name:
                        (local if "anon" in stack else public).add(name)
                stack.append("body")
            head = ""
        elif tok == "}":
            if stack:
                stack.pop()
            # What follows a class body up to its ";" (a declarator) is not a new declaration.
            head = ""
        elif tok == ";":
            if at_ns_scope:
                h = head.strip()
                using = re.fullmatch(r"using\s+([\w:\s]*::\s*(\w+))", h)
                if re.match(r"using\s+namespace\b", h):
                    opens = True
                elif using:
                    usings[using.group(2)] = re.sub(r"\s+", "", using.group(1))
                elif h:
                    name = declared_name(h)
                    if name:
                        (local if "anon" in stack else public).add(name)
            head = ""
        elif at_ns_scope:
            head += tok
    return local, public, usings, opens


def header_names(root):
    """Every name declared at namespace scope in a header below root."""
    names = set()
    for base, _, files in os.walk(root):
        for f in files:
            if f.endswith(".h"):
                local, public, _, _ = scan(os.path.join(base, f))
                names |= local | public
    return names


def project_header_names():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    names = set()
    for sub in ("src", "tests"):
        names |= header_names(os.path.join(root, sub))
    return names


def main(argv):
    args = argv[1:]
    # "--write-headers FILE" saves the names the project's headers declare, which
    # "--headers FILE" then reads instead of scanning every header again for each target.
    if args[:1] == ["--write-headers"] and len(args) == 2:
        with open(args[1], "w") as f:
            f.write("\n".join(sorted(project_header_names())) + "\n")
        return 0
    if args[:1] == ["--headers"] and len(args) >= 2:
        with open(args[1]) as f:
            headers = set(f.read().split())
        args = args[2:]
    else:
        headers = project_header_names()
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    size = int(args[0])
    # Each group: its files, the file-local and the other names they define, open or closed.
    groups = []
    for path in args[1:]:
        local, public, usings, opens = scan(path)
        if local & headers:
            if os.environ.get("UNITY_WHY"):
                print("alone", path, sorted(local & headers), file=sys.stderr)
            continue
        for g in groups:
            if g["closed"] or len(g["files"]) >= size:
                continue
            if local & (g["local"] | g["public"] | g["usings"].keys()) or public & g["local"]:
                continue
            # Two overloads that no header declares, one in each file, would meet too.
            if (public & g["public"]) - headers:
                continue
            if any(name in g["local"] | g["public"] or g["usings"].get(name, what) != what
                   for name, what in usings.items()):
                continue
            break
        else:
            g = {"files": [], "local": set(), "public": set(), "usings": {}, "closed": False}
            groups.append(g)
        g["files"].append(path)
        g["local"] |= local
        g["public"] |= public
        g["usings"].update(usings)
        # A "using namespace" reaches every file after it: it goes last.
        g["closed"] = opens
    for n, g in enumerate(groups):
        if len(g["files"]) > 1:
            for path in g["files"]:
                print("%d\t%s" % (n, path))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
