#!/usr/bin/env python3
"""kestra-sim's JSON report held to its published schema by a standard
validator (python3-jsonschema, JSON Schema 2020-12), over every kind of run
the program makes: each event kind, both ends, each error it can show, the
adapters' widths, with and without a picture. Then what the schema leaves
to its prose: times to the millisecond as written, the pitch to a tenth of
a hertz, events and tones in time order, the end event last. And that the
validator still refuses a report that strays, while a report with added
fields passes, as the format promises.

    check_report_schema.py KESTRA_SIM SCHEMA
"""
import copy
import decimal
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

# Each run as a user or a script would make it; the checks below make sure
# that together they reach every event kind, both ends and both widths.
RUNS = {
    "DOS 1 refused": ["--dos", "1.10", "--screen", "end"],
    "the title screens, stopped": ["--tail", "pw", "--until", "5", "--screen", "1",
                                   "--screen", "4.37"],
    "named keys and the alarm": ["--tail", "a", "--keys", "4:wxyz<Enter><F1><LT>",
                                 "--keys", "20:a", "--screen", "end", "--until", "90"],
    "the unlock": ["--tail", "a", "--keys", "4:wx<Enter>z", "--keys", "8:a", "--until", "60"],
    "the unlock, stopped before the end": ["--tail", "a", "--keys", "4:wxyz", "--keys", "8:a",
                                           "--until", "12"],
    "entries that differ": ["--keys", "4:ab<Enter>cd<Enter>", "--until", "12"],
    "the typed password": ["--keys", "4:pw<Enter>pw<Enter>", "--keys", "9:pw", "--screen", "end",
                           "--until", "40"],
    "MDA in mode 7": ["--adapter", "mda", "--mode", "7", "--screen", "2"],
    "40 columns": ["--mode", "1", "--screen", "2", "--until", "3"],
    "a CGA page and an hour": ["--adapter", "cga", "--page", "3", "--start", "23:59:58",
                               "--env", "TZ=x", "--screen", "3", "--until", "4"],
    "an invalid operation": ["--tail", "pw", "--fault", "5:invalid", "--screen", "end"],
    "a division by zero": ["--tail", "pw", "--fault", "5:zero-divide", "--screen", "end"],
    "an overflow": ["--tail", "pw", "--fault", "5:overflow", "--screen", "end"],
    "two faults in one step": ["--fault", "1:overflow", "--fault", "1.5:zero-divide",
                               "--screen", "end", "--until", "60"],
    "a fault while the alarm sounds": ["--tail", "a", "--keys", "4:wxyz", "--fault", "8:invalid",
                                       "--screen", "end", "--until", "60"],
    "no room for the tail": ["--tail", "secret", "--memory", "65536", "--screen", "end"],
    "no room for a key": ["--tail", "pw", "--memory", "65560", "--keys", "5:abc",
                          "--screen", "end"],
    "too little memory for the program": ["--memory-short", "--screen", "end"],
    "a screen past --until": ["--tail", "a", "--screen", "2", "--screen", "99", "--until", "5"],
    "nothing asked for": ["--until", "1"],
    "the events listed too": ["--tail", "a", "--keys", "4:wxyz", "--until", "6", "--events"],
}
# The same run with a picture drawn beside the report.
PICTURED = "named keys and the alarm"

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def run(sim, arguments):
    done = subprocess.run([sim, *arguments, "--json"], capture_output=True, text=True,
                          check=False)
    if done.returncode != 0:
        fail(f"{' '.join(arguments)} exits {done.returncode}: {done.stderr.strip()}")
        return None
    return done.stdout


def violations(validator, report):
    return [f"{error.json_path}: {error.message}" for error in validator.iter_errors(report)]


def times_of(report):
    """(where, value) of every time in the report."""
    for i, screen in enumerate(report.get("screens", [])):
        yield f"screens[{i}].at", screen.get("at")
    for i, tone in enumerate(report.get("tones", [])):
        yield f"tones[{i}].start", tone.get("start")
        yield f"tones[{i}].end", tone.get("end")
    for i, event in enumerate(report.get("events", [])):
        yield f"events[{i}].at", event.get("at")
    for name in ("at", "still_running_at"):
        if name in report.get("end", {}):
            yield "end." + name, report["end"][name]


def decimals(number):
    exponent = decimal.Decimal(str(number)).as_tuple().exponent
    return max(0, -exponent)


def prose_violations(text):
    """What the schema's descriptions promise and its keywords cannot say,
    read from the report as written (its numbers kept as their digits)."""
    found = []
    report = json.loads(text, parse_float=decimal.Decimal)
    for where, value in times_of(report):
        if isinstance(value, (int, decimal.Decimal)) and decimals(value) > 3:
            found.append(f"{where}: {value} is not to the millisecond")
    for i, tone in enumerate(report.get("tones", [])):
        if isinstance(tone.get("hz"), decimal.Decimal) and decimals(tone["hz"]) > 1:
            found.append(f"tones[{i}].hz: {tone['hz']} is not to a tenth of a hertz")
    for name, key in (("events", "at"), ("tones", "start")):
        times = [item.get(key) for item in report.get(name, [])]
        if any(a > b for a, b in zip(times, times[1:])):
            found.append(f"{name} are not in time order")
    kinds = [event.get("kind") for event in report.get("events", [])]
    if "end" in kinds[:-1]:
        found.append("an end event is not the last")
    return found


def main():
    sim, schema_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as file:
        schema = json.load(file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    reports = {}
    for name, arguments in RUNS.items():
        text = run(sim, arguments)
        if text is None:
            continue
        reports[name] = text
        report = json.loads(text)
        for problem in violations(validator, report) + prose_violations(text):
            fail(f"{name}: {problem}")

    with tempfile.TemporaryDirectory() as work:
        picture = os.path.join(work, "run.svg")
        text = run(sim, RUNS[PICTURED] + ["--svg", picture])
        if text is not None and text != reports.get(PICTURED):
            fail("a run that draws a picture reports otherwise than without one")
        if not os.path.getsize(picture):
            fail("the pictured run drew nothing")

    # The runs above reach everything the schema describes.
    parsed = [json.loads(text) for text in reports.values()]
    kinds = {event["kind"] for report in parsed for event in report["events"]}
    for kind in ("key", "alarm", "unlock", "error_report", "end"):
        if kind not in kinds:
            fail(f"no run reports a {kind} event")
    ends = {next(iter(report["end"])) for report in parsed}
    if ends != {"at", "still_running_at"}:
        fail(f"the runs end only as {sorted(ends)}")
    widths = {len(screen["rows"][0]) for report in parsed for screen in report["screens"]}
    if widths != {40, 80}:
        fail(f"the runs' screens are only {sorted(widths)} columns wide")

    base_text = run(sim, ["--tail", "a", "--keys", "4:wxyz", "--screen", "5", "--until", "6"])
    if base_text is None:
        return 1
    base = json.loads(base_text)
    if violations(validator, base):
        fail("the report to change is refused already")

    def changed(change):
        report = copy.deepcopy(base)
        change(report)
        return report

    # Reports that stray, each refused by the validator.
    strays = {
        "no format": lambda r: r.pop("format"),
        "format 2": lambda r: r.update(format=2),
        "no events": lambda r: r.pop("events"),
        "a time below zero": lambda r: r["tones"][0].update(start=-1),
        "a time as text": lambda r: r["events"][0].update(at="4.0"),
        "a tone without its pitch": lambda r: r["tones"][0].pop("hz"),
        "the end as null": lambda r: r.update(end=None),
        "both ends": lambda r: r["end"].update(exit_code=0),
        "an end with neither": lambda r: r.update(end={}),
        "24 rows": lambda r: r["screens"][0]["rows"].pop(0),
        "lower-case attributes": lambda r: r["screens"][0]["attrs"].__setitem__(0, "f" * 160),
        "a cursor on row 0": lambda r: r["screens"][0]["cursor"].update(row=0),
        "a key without its count": lambda r: r["events"][0].pop("count"),
        "an unknown event": lambda r: r["events"][0].update(kind="sneeze"),
        "an error report without its number": lambda r: r["events"].__setitem__(
            0, {"at": 1.0, "kind": "error_report"}),
    }
    for name, change in strays.items():
        if not violations(validator, changed(change)):
            fail(f"the validator takes a report with {name}")
    # Strays only the prose rules see.
    noisy = changed(lambda r: r["tones"][0].update(start=4.300000335238044))
    if not prose_violations(json.dumps(noisy)):
        fail("a time with binary noise passes")
    late = changed(lambda r: r["events"].insert(0, copy.deepcopy(r["events"][-1])))
    if not prose_violations(json.dumps(late)):
        fail("events out of time order pass")

    # Fields added without a new format number, as the format allows.
    additions = {
        "at the top": lambda r: r.update(seed=7),
        "in a screen": lambda r: r["screens"][0].update(columns=80),
        "in a cursor": lambda r: r["screens"][0]["cursor"].update(shape="underline"),
        "in a tone": lambda r: r["tones"][0].update(volume=1),
        "in a key event": lambda r: r["events"][0].update(scan=17),
        "in the end": lambda r: r["end"].update(reason="until"),
    }
    for name, change in additions.items():
        problems = violations(validator, changed(change))
        if problems:
            fail(f"a field added {name} is refused: {problems[0]}")

    print(f"{len(reports) + 2} reports validated against {os.path.basename(schema_path)}, "
          f"{len(strays) + 2} strays refused, {len(additions)} additions taken")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
