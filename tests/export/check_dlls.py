#!/usr/bin/env python3
"""Checks the two Windows DLLs from objdump -p: HostLink.dll exports exactly
the expected names, imports every terminal operation from WandLib.dll by its
ordinal and never by name, and from the system only what the terminal allows
plus the compiler's start-up code; WandLib.dll exports each operation of its
.def at its ordinal and nothing else; each DLL imports exactly the DLLs listed.
Exit status 0 when all holds, 1 with the differences, 2 for a usage error."""
import argparse
import re
import subprocess
import sys

DLL_NAME = re.compile(r"^\s*DLL Name: (\S+)")
IMPORT_ROW = re.compile(r"^\s*([0-9a-fA-F]+)\s+([0-9a-fA-F]+)\s+(\S+)")
BASE = re.compile(r"Export Address Table -- Ordinal Base (\d+)")
NAME_ROW = re.compile(r"^\s*\[\s*(\d+)\]\s+(\S+)$")


def objdump(tool, path):
    out = subprocess.run([tool, "-p", path], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"check_dlls: {tool} -p {path} failed: {out.stderr.strip()}")
    return out.stdout


def imports(text):
    """{dll (lower case): [(ordinal or None, name or None)]}"""
    table = {}
    current = None
    in_imports = False
    for line in text.splitlines():
        if "The Import Tables" in line:
            in_imports = True
        elif in_imports and ("The Export Tables" in line or "There is an export table" in line
                             or line.startswith("PE File Base Relocations")):
            in_imports = False
        if not in_imports:
            continue
        m = DLL_NAME.match(line)
        if m:
            current = m.group(1).lower()
            table.setdefault(current, [])
            continue
        m = IMPORT_ROW.match(line)
        if current and m and "Hint/Ord" not in line:
            thunk, _, name = m.groups()
            if re.fullmatch(r"0+", name):
                continue  # the end of the table
            if name == "<none>":
                # An import by ordinal: the thunk's top bit set, the ordinal in
                # its low 16 bits (the hint column's base differs by target).
                table[current].append((int(thunk, 16) & 0xFFFF, None))
            else:
                table[current].append((None, name))
    return table


def exports(text):
    """{name: ordinal}"""
    m = BASE.search(text)
    base = int(m.group(1)) if m else 1
    names = {}
    in_names = False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            row = NAME_ROW.match(line)
            if not row:
                if line.strip():
                    continue
                break
            names[row.group(2)] = base + int(row.group(1))
    return names


def read_def(path):
    """{name: ordinal} of the .def's EXPORTS."""
    rows = {}
    for line in open(path, encoding="ascii"):
        m = re.match(r"^\s+(\w+)\s+@(\d+)", line)
        if m:
            rows[m.group(1)] = int(m.group(2))
    return rows


def read_expected(path):
    """{dll: {"dlls": set, "allowed": set, "required": set}} from the table file."""
    table = {}
    for raw in open(path, encoding="utf-8"):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        owner, kind, *rest = line.split()
        entry = table.setdefault(owner.lower(), {"dlls": set(), "allowed": set(), "required": set()})
        if kind == "imports-dll":
            entry["dlls"].add(rest[0].lower())
        elif kind in ("requires", "start-up"):
            key = rest[0].lower() + ":" + rest[1]
            entry["allowed"].add(key)
            if kind == "requires":
                entry["required"].add(key)
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for flag in ("objdump", "hostlink", "wandlib", "exports", "def", "imports"):
        parser.add_argument("--" + flag, required=True)
    args = parser.parse_args()

    problems = []
    host_text = objdump(args.objdump, args.hostlink)
    wand_text = objdump(args.objdump, args.wandlib)
    expected_names = {l.strip() for l in open(args.exports) if l.strip()}
    ordinals = read_def(getattr(args, "def"))
    expected = read_expected(args.imports)

    host_exports = exports(host_text)
    if set(host_exports) != expected_names:
        problems.append(f"HostLink.dll exports differ: missing {sorted(expected_names - set(host_exports))}, "
                        f"extra {sorted(set(host_exports) - expected_names)}")

    wand_exports = exports(wand_text)
    if wand_exports != ordinals:
        wrong = sorted(n for n in set(wand_exports) | set(ordinals) if wand_exports.get(n) != ordinals.get(n))
        problems.append(f"WandLib.dll exports differ from its .def at: {wrong}")

    for dll, text in (("hostlink.dll", host_text), ("wandlib.dll", wand_text)):
        table = imports(text)
        want = expected.get(dll, {"dlls": set(), "allowed": set(), "required": set()})
        if set(table) != want["dlls"]:
            problems.append(f"{dll} imports from {sorted(table)}, expected {sorted(want['dlls'])}")
        seen = set()
        for lib, rows in table.items():
            if lib == "wandlib.dll":
                named = [name for ordinal, name in rows if name is not None]
                if named:
                    problems.append(f"{dll} imports from WandLib.dll by name: {named}")
                got = {ordinal for ordinal, name in rows if ordinal is not None}
                if got != set(ordinals.values()):
                    problems.append(f"{dll} imports WandLib.dll ordinals {sorted(got)}, expected "
                                    f"{sorted(ordinals.values())}")
                continue
            if dll == "wandlib.dll":
                continue  # the emulated terminal may use its system freely
            for ordinal, name in rows:
                key = f"{lib}:{name if name is not None else '@' + str(ordinal)}"
                seen.add(key)
                if key not in want["allowed"]:
                    problems.append(f"{dll} imports {key}, which is neither allowed nor start-up code")
        for key in sorted(want["required"] - seen) if dll == "hostlink.dll" else []:
            problems.append(f"{dll} does not import {key}")

    for line in problems:
        print(line)
    if problems:
        return 1
    print(f"check_dlls: HostLink.dll exports {len(host_exports)} names and imports "
          f"{len(ordinals)} WandLib.dll ordinals; WandLib.dll exports {len(wand_exports)} operations")
    return 0


if __name__ == "__main__":
    sys.exit(main())
