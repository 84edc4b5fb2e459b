#!/usr/bin/python3
"""Runs kst-peinfo over the PE files that Debian's Wine packages ship and
holds its findings against an independent reader (python3-pefile).

    wine_corpus_check.py PEINFO [DIRECTORY...]

Without directories it looks in the folders of `libwine` (PE32+) and
`libwine:i386` (PE32). Checks, for every regular file found:

  * kst-peinfo describes it without crashing;
  * the reader accepts its headers (nothing is reported `malformed_pe`), in
    the format the folder stands for;
  * where pefile finds the version resource the policy reads (type 16, name
    ID 1, first language), the string tables are the same: language keys,
    and keys and values in file order.

The two readers differ on purpose in one convention, which the comparison
evens out: pefile stops a value at its first NUL, kst-peinfo reports all
wValueLength characters (the policy trims NULs later). Tables whose key is
not eight hexadecimal digits are skipped by kst-peinfo and so here too.

Exit status: 0 all checks passed, 1 a check failed, 77 nothing to check
(no corpus installed or no pefile), which CTest-style callers treat as a skip.
"""

import json
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

SKIP = 77
DEFAULT_DIRECTORIES = {
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows": "pe32_plus",
    "/usr/lib/i386-linux-gnu/wine/i386-windows": "pe32",
}
BATCH = 100


def corpus_files(directories):
    files = []
    for directory, expected_format in directories.items():
        if not os.path.isdir(directory):
            continue
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                files.append((path, expected_format))
    return files


def run_peinfo(peinfo, paths):
    """One kst-peinfo run over a batch; returns (reports by path, failure text or None)."""
    result = subprocess.run([peinfo, *paths], capture_output=True, check=False)
    if result.returncode < 0:
        return {}, f"kst-peinfo died with signal {-result.returncode} on a batch starting at {paths[0]}"
    reports = {}
    for line in result.stdout.decode("utf-8").splitlines():
        report = json.loads(line)
        reports[report["file"]] = report
    missing = [path for path in paths if path not in reports]
    if missing:
        return reports, f"kst-peinfo printed no report for {missing[0]}"
    return reports, None


def pefile_tables(path):
    """The string tables pefile reads from type 16 / ID 1 / first language, or
    None when pefile finds no such resource or cannot parse it."""
    import pefile

    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    except pefile.PEFormatError:
        return None
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return None
    version_type = next((e for e in root.entries if e.name is None and e.id == 16), None)
    if version_type is None or not hasattr(version_type, "directory"):
        return None
    name = next((e for e in version_type.directory.entries if e.name is None and e.id == 1), None)
    if name is None or not hasattr(name, "directory") or not name.directory.entries:
        return None
    language = name.directory.entries[0]
    if not hasattr(language, "data"):
        return None
    before = len(getattr(pe, "FileInfo", []))
    pe.parse_version_information(language.data.struct)
    file_info = getattr(pe, "FileInfo", [])
    if len(file_info) == before:
        return None
    tables = []
    for block in file_info[-1]:
        if getattr(block, "Key", b"") != b"StringFileInfo":
            continue
        for table in getattr(block, "StringTable", []):
            key = table.LangID.decode("utf-8", "replace")
            if len(key) != 8 or any(c not in "0123456789abcdefABCDEF" for c in key):
                continue
            entries = [(k.decode("utf-8", "replace"), v.decode("utf-8", "replace")) for k, v in table.entries.items()]
            tables.append((int(key, 16), entries))
    return tables


def peinfo_tables(report):
    tables = []
    for table in report.get("string_tables") or []:
        entries = {}
        for string in table["strings"]:
            # pefile keeps one value per key (the last); its values end at the first NUL.
            entries[string["key"]] = string["value"].split("\0", 1)[0]
        tables.append((int(table["language_key"], 16), list(entries.items())))
    return tables


def compare(item):
    path, report = item
    theirs = pefile_tables(path)
    if theirs is None:
        if report.get("string_tables"):
            return path, "kst-peinfo reads string tables where pefile finds no version resource"
        return path, None
    if not report["version_resource"] or report["string_tables"] is None:
        return path, "pefile reads a version resource that kst-peinfo does not"
    ours = peinfo_tables(report)
    if ours != theirs:
        return path, f"string tables differ:\n    kst-peinfo: {ours}\n    pefile:     {theirs}"
    return path, ""


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    peinfo = sys.argv[1]
    directories = {d: None for d in sys.argv[2:]} if len(sys.argv) > 2 else DEFAULT_DIRECTORIES
    try:
        import pefile  # noqa: F401
    except ImportError:
        print("skipped: python3-pefile is not installed")
        return SKIP
    files = corpus_files(directories)
    if not files:
        print("skipped: no Wine PE corpus installed")
        return SKIP

    failures = []
    reports = {}
    paths = [path for path, _ in files]
    for start in range(0, len(paths), BATCH):
        batch_reports, failure = run_peinfo(peinfo, paths[start : start + BATCH])
        reports.update(batch_reports)
        if failure:
            failures.append(failure)

    formats = {}
    for path, expected_format in files:
        report = reports.get(path)
        if report is None:
            continue
        if "error" in report:
            failures.append(f"{path}: kst-peinfo could not read it")
            continue
        if report["image_verdict"]["code"] == "malformed_pe" or report["headers"] is None:
            failures.append(f"{path}: reported malformed_pe")
            continue
        found = report["headers"]["format"]
        formats[found] = formats.get(found, 0) + 1
        if expected_format and found != expected_format:
            failures.append(f"{path}: read as {found}, expected {expected_format}")

    compared = with_tables = 0
    with ProcessPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for path, problem in pool.map(compare, list(reports.items()), chunksize=16):
            if problem is None:
                continue
            compared += 1
            if problem:
                failures.append(f"{path}: {problem}")
            elif reports[path].get("string_tables"):
                with_tables += 1

    print(f"files: {len(files)} ({', '.join(f'{n} {f}' for f, n in sorted(formats.items()))})")
    print(f"version resources compared with pefile: {compared}, with string tables: {with_tables}")
    for failure in failures[:50]:
        print("FAIL", failure)
    if failures:
        print(f"{len(failures)} problem(s)")
        return 1
    print("wine corpus: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
