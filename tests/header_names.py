"""Every name the interface declares starts with vorex_ or VOREX_.

    header_names.py CC INCLUDE_DIR

The C compiler decides what the header declares, not a parser of ours: the
header must compile as C99 with every warning an error; the macros it
defines are those `-dM` lists beyond what its standard headers define; and
an identifier of the header is declared by it when a file-scope declaration
of the same name conflicts after the header and not before it (a static
array for functions, variables, typedefs and enumerators; an enum for tags
of every kind). Names the interface is known to declare are probed with the
rest, so a probe that finds nothing fails too."""

import re
import subprocess
import sys
import tempfile
from pathlib import Path

KEYWORDS = set("""auto break case char const continue default do double else enum extern
float for goto if inline int long register restrict return short signed sizeof static struct
switch typedef union unsigned void volatile while _Bool _Complex _Imaginary""".split())
BASE = "#include <stdbool.h>\n#include <stddef.h>\n"
KNOWN = {"vorex_compute", "vorex_settings", "vorex_sink", "VOREX_DATA_COST",
         "vorex_failure_kind", "VOREX_MAX_PIXELS", "vorex_setting_row"}


def run(cc, include, source, *flags):
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "probe.c"
        path.write_text(source)
        return subprocess.run([cc, "-std=c99", "-I", include, *flags, str(path)],
                              capture_output=True, text=True)


def macros(cc, include, source):
    out = run(cc, include, source, "-E", "-dM")
    assert out.returncode == 0, out.stderr
    return {m.group(1) for m in re.finditer(r"^#define (\w+)", out.stdout, re.M)}


def header_identifiers(cc, include):
    """The identifiers of the header's own lines once preprocessed."""
    out = run(cc, include, '#include "vorex.h"\n', "-E")
    assert out.returncode == 0, out.stderr
    mine, names = False, set()
    for line in out.stdout.splitlines():
        marker = re.match(r'# \d+ "([^"]*)"', line)
        if marker:
            mine = marker.group(1).endswith("vorex.h")
        elif mine:
            names |= set(re.findall(r"\b[A-Za-z_]\w*\b", re.sub(r'"(\\.|[^"\\])*"', "", line)))
    return names - KEYWORDS


def conflicting(cc, include, prefix, names, probe):
    """The names whose probe fails to compile after `prefix`."""
    lines = [probe(name, i) for i, name in enumerate(names)]
    source = prefix + "\n".join(lines) + "\n"
    first = prefix.count("\n") + 1
    out = run(cc, include, source, "-fsyntax-only", "-fmax-errors=0")
    failed = {int(n) for n in re.findall(r"probe\.c:(\d+):\d+: error", out.stderr)}
    return {name for i, name in enumerate(names) if first + i in failed}


def main():
    cc, include = sys.argv[1], sys.argv[2]
    problems = []
    out = run(cc, include, '#include "vorex.h"\n#include "vorex.h"\n', "-fsyntax-only",
              "-Wall", "-Wextra", "-Werror", "-pedantic")
    if out.returncode != 0:
        problems.append("vorex.h does not compile as C99:\n" + out.stderr)

    defined = macros(cc, include, BASE + '#include "vorex.h"\n') - macros(cc, include, BASE)
    system = macros(cc, include, BASE)
    names = sorted(header_identifiers(cc, include) - system)
    declared = set()
    for probe in (lambda n, i: f"static char {n}[7][3];",
                  lambda n, i: f"enum {n} {{ vorex_probe_{i} }};"):
        declared |= (conflicting(cc, include, BASE + '#include "vorex.h"\n', names, probe)
                     - conflicting(cc, include, BASE, names, probe))
    declared |= defined

    missed = KNOWN - declared
    if missed:
        problems.append("the probes do not find names the header declares: " +
                        ", ".join(sorted(missed)))
    bad = sorted(n for n in declared if not re.match(r"(vorex_|VOREX_)", n))
    if bad:
        problems.append("vorex.h declares names without the prefix: " + ", ".join(bad))
    print(f"{len(declared)} names declared by vorex.h")
    if problems:
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
