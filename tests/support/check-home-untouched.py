#!/usr/bin/env python3
"""The last test of a run: nothing was written below the home folder that the run was given.

Usage: check-home-untouched.py CTEST FIXTURE

Every test process moves into a home folder of its own (tests/support/TestHome.h); this check
makes sure that nothing got past that. `make test` gives the whole ctest run an empty home folder
and names it in TUNEPOST_TEST_SENTINEL_HOME, with the XDG folders inside it; this test runs after
every other (they all require FIXTURE, which it cleans up) and fails when anything is in that
folder. Without TUNEPOST_TEST_SENTINEL_HOME (a plain ctest run in the person's own home) it skips
that part. In both cases it fails when a test does not require FIXTURE, since such a test could
still be running, or run after it.
"""
import json
import os
import subprocess
import sys

SKIPPED = 77


def tests_without_fixture(ctest, fixture):
    listing = subprocess.run([ctest, "--show-only=json-v1"], capture_output=True, text=True, check=True)
    missing = []
    for test in json.loads(listing.stdout)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if fixture in properties.get("FIXTURES_CLEANUP", []):
            continue
        if fixture not in properties.get("FIXTURES_REQUIRED", []):
            missing.append(test["name"])
    return missing


def main():
    ctest, fixture = sys.argv[1], sys.argv[2]
    missing = tests_without_fixture(ctest, fixture)
    if missing:
        print(f"These tests do not require the fixture {fixture}, so they may still run after this check of the "
              f"home folder (give them FIXTURES_REQUIRED {fixture}, see tests/CMakeLists.txt):")
        for name in missing:
            print("  " + name)
        return 1

    sentinel = os.environ.get("TUNEPOST_TEST_SENTINEL_HOME")
    if not sentinel:
        print("SKIPPED: the run was not given an empty home folder to check (make test gives one)")
        return SKIPPED
    sentinel = os.path.realpath(sentinel)
    if os.path.realpath(os.environ.get("HOME", "")) != sentinel:
        print(f"HOME is {os.environ.get('HOME')!r}, not the folder to check {sentinel!r}")
        return 1
    if not os.path.isdir(sentinel):
        print(f"The home folder {sentinel} is gone")
        return 1
    found = []
    for folder, folders, files in os.walk(sentinel):
        for name in folders + files:
            found.append(os.path.join(folder, name))
    if found:
        print(f"The tests wrote below the home folder {sentinel}:")
        for path in sorted(found):
            print("  " + path)
        return 1
    print(f"Nothing was written below {sentinel}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
