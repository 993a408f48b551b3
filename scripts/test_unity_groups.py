#!/usr/bin/env python3
"""Cases of unity_groups.py: the sources it may put into one translation unit."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def groups(files, size=8):
    """{file name: group} of unity_groups.py for the given {name: text}, None for a file alone."""
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for name, text in files.items():
            path = os.path.join(d, name)
            with open(path, "w") as f:
                f.write(text)
            paths.append(path)
        out = subprocess.run([sys.executable, os.path.join(HERE, "unity_groups.py"), str(size)] + paths,
                             check=True, capture_output=True, text=True).stdout
    found = dict((os.path.basename(p), g) for g, p in (line.split("\t") for line in out.splitlines()))
    return {name: found.get(name) for name in files}


class UnityGroups(unittest.TestCase):
    def test_cases(self):
        helper = "namespace x {\nnamespace {\nint %s(%s v) { return v; }\n}  // namespace\n}\n"
        cases = [
            ("distinct helpers share a group",
             {"a.cc": helper % ("one", "int"), "b.cc": helper % ("two", "int")}, [("a.cc", "b.cc")]),
            ("one file-local name in two files: apart, also as overloads",
             {"a.cc": helper % ("same", "int"), "b.cc": helper % ("same", "long"), "c.cc": helper % ("other", "int")},
             [("a.cc", "c.cc")]),
            ("a file-local type and a variable of the same name",
             {"a.cc": "namespace {\nstruct Item { int v; };\n}\n",
              "b.cc": "namespace {\nconstexpr int Item = 3;\n}\n", "c.cc": "int f() { return 1; }\n"},
             [("a.cc", "c.cc")]),
            ("two overloads no header declares",
             {"a.cc": "int size(int v) { return v; }\n", "b.cc": "long size(long v) { return v; }\n"}, []),
            ("using-declarations of different names with one spelling",
             {"a.cc": "using p::kBucket;\n", "b.cc": "using q::kBucket;\n", "c.cc": "using p::kBucket;\n"},
             [("a.cc", "c.cc")]),
            ("a using-directive comes last in its group",
             {"a.cc": "using namespace std;\nint f() { return 1; }\n", "b.cc": "int g() { return 2; }\n"}, []),
            ("names inside functions and class bodies do not count",
             {"a.cc": "namespace {\nstruct A { int same() { int local = 1; return local; } };\n}\n",
              "b.cc": "namespace {\nstruct B { int same() { int local = 2; return local; } };\n}\n"},
             [("a.cc", "b.cc")]),
            ("comments and strings name nothing",
             {"a.cc": helper % ("one", "int") + "// namespace { int two(int); }\n",
              "b.cc": helper % ("two", "int") + 'const char* t = "namespace { int one(int) }";\n'},
             [("a.cc", "b.cc")]),
        ]
        for what, files, together in cases:
            with self.subTest(what):
                got = groups(files)
                want = {name: None for name in files}
                for n, members in enumerate(together):
                    for m in members:
                        want[m] = n
                # Group numbers are the script's own: compare who shares a group.
                same = lambda g: {frozenset(k for k, v in g.items() if v == x and v is not None) for x in g.values()}
                self.assertEqual(same(got) - {frozenset()}, same(want) - {frozenset()}, got)

    def test_size_limits_a_group(self):
        files = {"%d.cc" % i: "namespace {\nint f%d() { return %d; }\n}\n" % (i, i) for i in range(5)}
        got = groups(files, size=2)
        counts = {}
        for g in got.values():
            counts[g] = counts.get(g, 0) + 1
        self.assertEqual(sorted(counts.values()), [1, 2, 2], got)

    def test_a_name_a_header_declares_keeps_the_file_alone(self):
        # The project's own headers: a file-local "printError" (command/core/console.h) stays alone.
        got = groups({"a.cc": "namespace {\nvoid printError(int) {}\n}\n", "b.cc": "int g() { return 2; }\n",
                      "c.cc": "int h() { return 3; }\n"})
        self.assertIsNone(got["a.cc"])
        self.assertIsNotNone(got["b.cc"])


if __name__ == "__main__":
    unittest.main()
