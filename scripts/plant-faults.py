#!/usr/bin/env python3
"""Plants faults in a scratch copy of the tree, one at a time, and says which
ones the tests catch.

A fault is one textual change to one file: a condition turned round, a
constant moved by one, a statement deleted, a return value replaced. For
each, the scratch tree is built and the tests are run; a fault is caught
when a test fails (or times out), survives when every test passes, and is
left out of the count when it does not build.

  scripts/plant-faults.py                 the listed faults
                                          (scripts/planted-faults.json)
  scripts/plant-faults.py --random 50 --seed 7 console lock pc/host
                                          50 faults at random lines of
                                          those folders (a file names
                                          itself alone)
  scripts/plant-faults.py --only alsa     the listed faults whose name
                                          contains "alsa"
  scripts/plant-faults.py --check         the list still fits the code,
                                          and the planting itself works
                                          (no build; make test runs it)

The tests run are ctest's, by default the GCC build's without the slow
real-terminal, virtual machine, DOSBox and packaging ones, and never the
checks that read the source text (label source_text); --tests REGEX
(ctest -R) or --label LABEL (ctest -L) chooses others. The scratch tree is a copy of the
working tree, so uncommitted changes count; --scratch DIR keeps it, and its
build, for the next run.
"""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FAULT_LIST = ROOT / "scripts" / "planted-faults.json"
DEFAULT_EXCLUDED_LABELS = "dos|terminal|package|vm"
# Checks that read the source text (the planter's own check of its list, the
# layers' includes) see a planted fault as a changed line, not as changed
# behaviour: they never judge one.
SOURCE_TEXT_LABEL = "source_text"
BUILD_FOLDER = "build-faults"
LOG_FILE = "plant-faults.log"
SOURCE_SUFFIXES = (".cpp", ".hpp")


class Fault:
    def __init__(self, name, file, find, make):
        self.name = name
        self.file = file
        self.find = find
        self.make = make

    def describe(self):
        # The lines that differ, without the context that made them unique.
        old = self.find.split("\n")
        new = self.make.split("\n")
        while old and new and old[0] == new[0]:
            old, new = old[1:], new[1:]
        while old and new and old[-1] == new[-1]:
            old, new = old[:-1], new[:-1]
        before = " ".join(line.strip() for line in old)
        after = " ".join(line.strip() for line in new)
        return f"{self.name} ({self.file}: {before!r} -> {after!r})"


def read_fault_list(path):
    entries = json.loads(Path(path).read_text())
    faults = []
    for entry in entries:
        missing = {"name", "file", "find", "make"} - entry.keys()
        if missing:
            raise ValueError(f"{path}: an entry lacks {sorted(missing)}: {entry}")
        faults.append(Fault(entry["name"], entry["file"], entry["find"], entry["make"]))
    return faults


def planted_text(tree, fault):
    """The file's text with the fault planted; raises when the original text
    is not there exactly once."""
    text = (Path(tree) / fault.file).read_text()
    count = text.count(fault.find)
    if count != 1:
        raise ValueError(f"{fault.name}: the original text occurs {count} times in {fault.file}")
    return text.replace(fault.find, fault.make)


# -- Random faults


def strip_comment(line):
    """The code of a line, without a // comment (not inside a string)."""
    in_string = None
    i = 0
    while i < len(line):
        ch = line[i]
        if in_string:
            if ch == "\\":
                i += 2
                continue
            if ch == in_string:
                in_string = None
        elif ch in "\"'":
            in_string = ch
        elif line.startswith("//", i):
            return line[:i]
        i += 1
    return line


def code_lines(text):
    """(index, line) of the lines that hold code: no comments, no
    preprocessor lines, nothing inside a block comment."""
    in_block = False
    previous = ";"
    for index, line in enumerate(text.split("\n")):
        stripped = line.strip()
        if in_block:
            if "*/" in stripped:
                in_block = False
            continue
        if stripped.startswith("/*"):
            in_block = "*/" not in stripped
            continue
        if not stripped or stripped.startswith(("//", "#", "static_assert", "[[")):
            continue
        # A line that goes on from the one before is no statement of its own.
        continued = not previous.endswith((";", "{", "}", ":"))
        previous = strip_comment(line).rstrip() or previous
        yield index, line, continued


RELATIONS = [("==", "!="), ("!=", "=="), ("<=", ">"), (">=", "<"), ("&&", "||"), ("||", "&&")]
# A lone < or > (not <<, >>, ->, <=, >=, or a template's brackets).
LONE_LESS = re.compile(r"(?<=[\w)\]] )<(?= [\w(!-])")
LONE_GREATER = re.compile(r"(?<=[\w)\]] )>(?= [\w(!-])")
NUMBER = re.compile(r"(?<![\w.])(\d+)(?![\w.'])")
RETURN = re.compile(r"^(\s*return\s+)(.+);\s*$")
STATEMENT = re.compile(r"^\s*[\w:*&.\->\[\]()]+.*;\s*$")


def turn_condition(code):
    choices = []
    for old, new in RELATIONS:
        for match in re.finditer(re.escape(old), code):
            choices.append((match.start(), len(old), new))
    for pattern, new in ((LONE_LESS, ">="), (LONE_GREATER, "<=")):
        for match in pattern.finditer(code):
            choices.append((match.start(), 1, new))
    return choices


def move_constant(code):
    choices = []
    for match in NUMBER.finditer(code):
        value = int(match.group(1))
        for new in (value + 1, value - 1):
            if new >= 0:
                choices.append((match.start(), len(match.group(1)), str(new)))
    return choices


def mutations_of(line, continued=False):
    """Every fault that can be planted in one line, as (kind, new line);
    `continued` when the line goes on from the one before."""
    code = strip_comment(line)
    rest = line[len(code):]
    found = []
    if re.search(r"\b(if|while|for)\b|\?|&&|\|\||==|!=|<=|>=", code) and '"' not in code:
        for start, length, new in turn_condition(code):
            found.append(("condition turned round", code[:start] + new + code[start + length:] + rest))
    if not re.search(r"\b(case|enum|alignas|std::array|template)\b|\[\d+\]", code) and '"' not in code:
        for start, length, new in move_constant(code):
            found.append(("constant moved by one", code[:start] + new + code[start + length:] + rest))
    returned = RETURN.match(code)
    if returned:
        value = returned.group(2).strip()
        replacements = {"true": "false", "false": "true", "0": "1", "nullptr": "{}"}
        new_value = replacements.get(value, "{}" if value != "{}" else None)
        if new_value is not None:
            found.append(("return value replaced", f"{returned.group(1)}{new_value};{rest}"))
    elif (
        not continued
        and STATEMENT.match(code)
        and not re.match(r"^\s*(return|break|continue|case|default|using|namespace|typedef|struct|class|enum|friend|public|private|protected|static|constexpr|const|inline|extern|template)\b", code)
        and code.count("(") == code.count(")")
        and not re.search(r"^\s*[\w:][\w:<>,*& ]*\s+\w+\s*(=|\{|;|\()", code)
        and not code.rstrip().endswith(("{", ","))
    ):
        indent = code[: len(code) - len(code.lstrip())]
        found.append(("statement deleted", f"{indent};{rest}"))
    return found


def random_faults(tree, folders, count, seed):
    generator = random.Random(seed)
    files = []
    for folder in folders:
        base = Path(tree) / folder
        if base.is_file():
            files.append(base)
        elif base.is_dir():
            files += sorted(p for p in base.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())
        else:
            raise ValueError(f"no folder or file {folder}")
    candidates = []
    for path in files:
        text = path.read_text()
        lines = text.split("\n")
        for index, line, continued in code_lines(text):
            for kind, new_line in mutations_of(line, continued):
                candidates.append((path, index, lines, kind, new_line))
    generator.shuffle(candidates)
    faults = []
    used = set()
    for path, index, lines, kind, new_line in candidates:
        if len(faults) == count:
            break
        key = (path, index)
        if key in used:
            continue
        # The original text is the line with its neighbours, so that it is
        # unique in the file.
        for context in range(0, 6):
            first = max(0, index - context)
            last = min(len(lines), index + context + 1)
            find = "\n".join(lines[first:last])
            if "\n".join(lines).count(find) == 1:
                break
        else:
            continue
        make = "\n".join(lines[first:index] + [new_line] + lines[index + 1 : last])
        relative = str(path.relative_to(tree))
        used.add(key)
        faults.append(Fault(f"{relative}:{index + 1} {kind}", relative, find, make))
    return faults


# -- The scratch tree


def tracked_files(tree):
    listed = subprocess.run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        cwd=tree, check=True, capture_output=True,
    ).stdout.decode()
    return [name for name in listed.split("\0") if name and (Path(tree) / name).is_file()]


def sync_scratch(scratch):
    """Copies the working tree into `scratch`, rewriting only the files that
    differ, so that a kept build rebuilds only what changed, and removes the
    files the tree no longer has."""
    names = tracked_files(ROOT)
    kept = set(names)
    for path in sorted(Path(scratch).rglob("*"), reverse=True):
        relative = path.relative_to(scratch)
        if relative.parts[0] in (BUILD_FOLDER, LOG_FILE):
            continue
        if path.is_file() and str(relative) not in kept:
            path.unlink()
        elif path.is_dir() and not any(path.iterdir()):
            path.rmdir()
    for name in names:
        source = ROOT / name
        target = Path(scratch) / name
        data = source.read_bytes()
        if target.exists() and target.read_bytes() == data:
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        shutil.copymode(source, target)


def run(command, cwd, log, timeout=None):
    with open(log, "a") as out:
        out.write(f"\n$ {' '.join(command)}\n")
        out.flush()
        try:
            return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return -1


def ctest_command(build, args):
    command = ["ctest", "--test-dir", str(build), "-j", str(args.jobs), "--timeout",
               str(args.timeout), "--stop-on-failure", "--output-on-failure"]
    if args.tests:
        command += ["-R", args.tests]
    if args.label:
        command += ["-L", args.label]
    excluded = [SOURCE_TEXT_LABEL]
    if not args.tests and not args.label:
        excluded.append(DEFAULT_EXCLUDED_LABELS)
    command += ["-LE", "|".join(excluded)]
    return command


def first_failure(log_path, start):
    # `start` counts bytes, and tests may write any bytes: only the test
    # names matter here.
    text = Path(log_path).read_bytes()[start:].decode(errors="replace")
    match = re.search(r"Test\s+#\d+: (\S+) \.+\s*\*+(Failed|Timeout|Exception[^\n]*)", text)
    if match:
        return f"{match.group(1)} ({match.group(2).strip().lower()})"
    return "a test"


def plant_and_test(faults, args):
    scratch = Path(args.scratch) if args.scratch else Path(tempfile.mkdtemp(prefix="kestra-faults-"))
    scratch.mkdir(parents=True, exist_ok=True)
    build = scratch / BUILD_FOLDER
    log = scratch / LOG_FILE
    log.write_text("")
    print(f"scratch tree {scratch} (log: {log})")
    sync_scratch(scratch)
    for fault in faults:
        planted_text(scratch, fault)  # every fault must fit before any is run

    # Warnings are not errors here: a fault that only warns still runs.
    configure = ["cmake", "-G", "Ninja", "-Wno-dev", "-DKESTRA_WERROR=OFF", "-S", ".", "-B", str(build)]
    building = ["cmake", "--build", str(build), "-j", str(args.jobs)]
    if run(configure, scratch, log) != 0 or run(building, scratch, log) != 0:
        sys.exit(f"the unchanged tree does not build (see {log})")
    started = log.stat().st_size
    if run(ctest_command(build, args), scratch, log) != 0:
        sys.exit(f"the unchanged tree fails its tests: {first_failure(log, started)} (see {log})")

    results = []
    for number, fault in enumerate(faults, 1):
        path = scratch / fault.file
        original = path.read_text()
        path.write_text(planted_text(scratch, fault))
        began = time.monotonic()
        try:
            if run(building, scratch, log) != 0:
                verdict, detail = "not built", ""
            else:
                started = log.stat().st_size
                if run(ctest_command(build, args), scratch, log) != 0:
                    verdict, detail = "caught", first_failure(log, started)
                else:
                    verdict, detail = "survived", ""
        finally:
            path.write_text(original)
        seconds = time.monotonic() - began
        results.append((fault, verdict))
        by = f" by {detail}" if detail else ""
        print(f"[{number}/{len(faults)}] {verdict:9} {fault.describe()}{by} ({seconds:.0f} s)",
              flush=True)

    # The tree as it was, built again, so that a kept scratch starts clean.
    run(building, scratch, log)
    built = [verdict for _, verdict in results if verdict != "not built"]
    caught = built.count("caught")
    share = f" ({100 * caught / len(built):.0f} %)" if built else ""
    print(f"\ncaught {caught} of {len(built)} that built{share}; "
          f"{len(results) - len(built)} did not build")
    for fault, verdict in results:
        if verdict == "survived":
            print(f"  survived: {fault.describe()}")
    if not args.scratch:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0 if caught == len(built) else 1


# -- Self-check


def self_check():
    problems = []
    faults = read_fault_list(FAULT_LIST)
    names = [fault.name for fault in faults]
    if len(set(names)) != len(names):
        problems.append("two listed faults share a name")
    for fault in faults:
        try:
            changed = planted_text(ROOT, fault)
            if changed == (ROOT / fault.file).read_text():
                problems.append(f"{fault.name}: planting changes nothing")
        except (ValueError, OSError) as error:
            problems.append(str(error))

    # The random operators on lines whose faults are known.
    expected = {
        "    if (a == b) {": "    if (a != b) {",
        "    while (count < limit) {": "    while (count >= limit) {",
        "    return true;": "    return false;",
        "    total = 40;": "    total = 41;",
        "    clear_screen();": "    ;",
    }
    for line, fault in expected.items():
        made = [new for _, new in mutations_of(line)]
        if fault not in made:
            problems.append(f"no fault {fault!r} for {line!r}: {made}")
    if mutations_of("    // if (a == b) return 1;"):
        problems.append("a fault planted in a comment")
    for _, new in mutations_of('    write("a == b", 3);'):
        if '"a == b"' not in new and new.strip() != ";":
            problems.append(f"a fault planted in a string: {new!r}")
    # No choice of tests lets a check of the source text judge a fault.
    for chosen in ({}, {"tests": "kestra"}, {"label": "host"}):
        options = argparse.Namespace(**{"jobs": 1, "timeout": 1, "tests": None, "label": None,
                                        **chosen})
        command = ctest_command(Path("build"), options)
        excluded = command[command.index("-LE") + 1] if "-LE" in command else ""
        if SOURCE_TEXT_LABEL not in excluded.split("|"):
            problems.append(f"the checks of the source text judge faults with {chosen}: {command}")
    with tempfile.TemporaryDirectory() as tree:
        (Path(tree) / "part").mkdir()
        (Path(tree) / "part" / "a.cpp").write_text(
            "// the part\nint f(int x) {\n    if (x > 3) {\n        return 1;\n    }\n"
            "    g(x);\n    return 0;\n}\n")
        first = random_faults(tree, ["part"], 3, 5)
        again = random_faults(tree, ["part"], 3, 5)
        if [f.make for f in first] != [f.make for f in again] or len(first) != 3:
            problems.append("the same seed gave other faults")
        for fault in first:
            if planted_text(tree, fault) == (Path(tree) / fault.file).read_text():
                problems.append(f"{fault.name}: planting changes nothing")
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print(f"{len(faults)} listed faults fit the code; the random faults plant as expected")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folders", nargs="*", help="folders (or files) for --random")
    parser.add_argument("--random", type=int, metavar="N", help="N faults at random lines")
    parser.add_argument("--seed", type=int, default=1, help="seed of --random (default 1)")
    parser.add_argument("--list", default=str(FAULT_LIST), help="the listed faults (JSON)")
    parser.add_argument("--only", help="the listed faults whose name matches this regular expression")
    parser.add_argument("--tests", help="ctest -R: the tests to run")
    parser.add_argument("--label", help="ctest -L: the tests to run")
    parser.add_argument("--timeout", type=int, default=120, help="seconds a test may take")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 2))
    parser.add_argument("--scratch", help="keep the scratch tree and its build here")
    parser.add_argument("--dry-run", action="store_true", help="print the faults, plant none")
    parser.add_argument("--check", action="store_true", help="check the list and the planting")
    args = parser.parse_args()

    if args.check:
        return self_check()
    if args.random:
        if not args.folders:
            parser.error("--random needs folders")
        faults = random_faults(ROOT, args.folders, args.random, args.seed)
    else:
        faults = read_fault_list(args.list)
        if args.only:
            faults = [fault for fault in faults if re.search(args.only, fault.name)]
    if args.dry_run:
        for fault in faults:
            print(fault.describe())
        return 0
    return plant_and_test(faults, args)


if __name__ == "__main__":
    sys.exit(main())
