#!/usr/bin/env python3
"""Checks the include rules of docs/conventions.md, docs/ui.md and docs/library.md; prints each breach
and exits 1.

- Layers: a file under src/<layer>/ includes project headers ("<layer>/...") only from its own
  layer or one below it (base < platform < config < proto < library < service < engine < ui < app).
- The folders of src/ui: a file includes from its own folder or one below it
  (common < status < wizard, options, signin, troubleshooting < shell); of the four in the middle
  only wizard uses signin (its sign-in page embeds the sign-in widget).
- The folders of src/library: a file includes from its own folder or one below it
  (the top of src/library < importers, database, tags < scan); the three in the middle include
  none of each other.
- The library database's concerns (src/library/database, docs/library.md): the files of a concern
  (its header, its sources) include the headers of the concerns it uses and of no other
  (CONCERN_USES); FileDatabase, which holds them all, includes every one. Every concern (a base
  class of FileDatabase) has its row in CONCERN_USES, as nothing would hold a concern without one.
- Tables: every folder of src/ that holds source files is a layer (LAYERS), and every folder of
  src/ui and src/library that does is in its layer's table below (FOLDER_ORDERS); a folder missing
  from them is printed by name, as nothing would hold its includes to the order.
- Folders: the folders of src/ (every sub-folder counts on its own) include each other without a
  circle; a circle is printed as the chain of folders with one include of each step.
- Order: a .cpp file's own header comes first; every block of #include lines (lines with no blank
  line between them) is sorted by the text between the quotes or angle brackets, byte by byte, as
  clang-format sorts it (.clang-format: SortIncludes CaseSensitive, IncludeBlocks Preserve).

Usage: check-includes.py [--fix] [top of the tree] (default: the folder above this script).
--fix sorts the blocks in place (the layer and folder rules it only reports).
"""
import os
import re
import sys

LAYERS = ["base", "platform", "config", "proto", "library", "service", "engine", "ui", "app"]
# The folders of a layer in their include order: a folder includes from its own rank or a lower one,
# and from the same rank only the pairs allowed sideways. "" is the top of the layer's folder.
FOLDER_ORDERS = {
    "ui": ({"common": 0, "status": 1, "wizard": 2, "options": 2, "signin": 2, "troubleshooting": 2, "shell": 3},
           {("wizard", "signin")}),
    "library": ({"": 0, "importers": 1, "database": 1, "tags": 1, "scan": 2}, set()),
}
# The library database's concerns, side by side over the core: the concerns each one uses (whose
# headers its files may include). A concern's files are its own header and sources, and the sources
# named in CONCERN_FILES.
DATABASE_FOLDER = "src/library/database"
CONCERN_USES = {
    "FileDatabaseCore": set(),
    "FileDatabaseChangeCounters": {"FileDatabaseCore"},
    "FileDatabaseCounts": {"FileDatabaseCore", "FileDatabaseChangeCounters"},
    "FileDatabaseUploads": {"FileDatabaseCore", "FileDatabaseChangeCounters", "FileDatabaseCounts"},
    "FileDatabaseSelection": {"FileDatabaseCore", "FileDatabaseChangeCounters", "FileDatabaseCounts"},
    "FileDatabaseScanFailures": {"FileDatabaseCore"},
    "FileDatabaseScan": {"FileDatabaseCore", "FileDatabaseChangeCounters", "FileDatabaseCounts",
                         "FileDatabaseScanFailures"},
    "FileDatabaseDownloads": {"FileDatabaseCore", "FileDatabaseChangeCounters", "FileDatabaseCounts",
                              "FileDatabaseScan"},
}
CONCERN_FILES = {
    "FileDatabaseRows": "FileDatabaseCore",
    "FileDatabaseRevisions": "FileDatabaseUploads",
    "FileDatabaseUploadQueue": "FileDatabaseUploads",
    "FileDatabaseKnownFiles": "FileDatabaseScan",
}
SORTED_TREES = ["src", "tests", "bench", "fuzz"]
SOURCE_SUFFIXES = (".h", ".cpp", ".c", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def source_files(top, tree):
    for folder, dirs, files in os.walk(os.path.join(top, tree)):
        dirs[:] = sorted(d for d in dirs if d not in ("generated",))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(folder, name)


def includes(path):
    """(line number, kind, name) of every #include, and the blocks of consecutive ones."""
    found = []
    blocks = []
    current = []
    with open(path, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if match:
                entry = (number, match.group(1), match.group(2))
                found.append(entry)
                current.append(entry)
            elif current:
                blocks.append(current)
                current = []
    if current:
        blocks.append(current)
    return found, blocks


def check_layers(top, relative, found, breaches):
    parts = relative.split(os.sep)
    if len(parts) < 3 or parts[0] != "src" or parts[1] not in LAYERS:
        return
    layer = parts[1]
    for number, kind, name in found:
        if kind != '"':
            continue
        target = name.split("/")[0]
        if target in LAYERS and LAYERS.index(target) > LAYERS.index(layer):
            breaches.append(f"{relative}:{number}: {layer} includes {name} from the layer above ({target})")
        if target == layer and layer in FOLDER_ORDERS:
            check_folder_order(relative, layer, number, name, breaches)


def check_folder_order(relative, layer, number, name, breaches):
    """An include between two folders of one layer (src/<layer>/<folder>/...) against FOLDER_ORDERS."""
    rank, sideways = FOLDER_ORDERS[layer]
    parts = relative.split(os.sep)
    pieces = name.split("/")
    folder = parts[2] if len(parts) > 3 else ""
    target = pieces[1] if len(pieces) > 2 else ""
    if folder not in rank or target not in rank or target == folder:
        return
    if rank[target] < rank[folder] or (folder, target) in sideways:
        return
    shown = f"{layer}/{folder}" if folder else f"the top of {layer}"
    breaches.append(f"{relative}:{number}: {shown} includes {name}, which is not below it")


def check_concerns(relative, found, breaches):
    """The includes between the library database's concerns against CONCERN_USES."""
    folder, name = os.path.split(relative)
    if folder.replace(os.sep, "/") != DATABASE_FOLDER:
        return
    stem = os.path.splitext(name)[0]
    concern = CONCERN_FILES.get(stem, stem)
    if concern not in CONCERN_USES:
        return
    prefix = DATABASE_FOLDER[len("src/"):] + "/"
    for number, kind, included in found:
        if kind != '"' or not included.startswith(prefix):
            continue
        target = os.path.splitext(included[len(prefix):])[0]
        if target == concern or (target not in CONCERN_USES and target != "FileDatabase"):
            continue
        if target not in CONCERN_USES[concern]:
            breaches.append(f"{relative}:{number}: the concern {concern} includes {included}, a concern it does not "
                            f"use (CONCERN_USES in scripts/check-includes.py, docs/library.md)")


def check_concern_rows(top, breaches):
    """Every concern of the library database, a base class of FileDatabase, has its row in CONCERN_USES:
    check_concerns passes over the files of a concern without one, whatever they include."""
    relative = DATABASE_FOLDER + "/FileDatabase.h"
    path = os.path.join(top, *relative.split("/"))
    if not os.path.isfile(path):
        return
    with open(path, encoding="utf-8", errors="replace") as text:
        code = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text.read(), flags=re.S)
    match = re.search(r"\bclass\s+FileDatabase\s*(?:final\s*)?:([^{;]*)\{", code)
    if not match:
        breaches.append(f"{relative}: the class FileDatabase and its base classes, the concerns, are not found")
        return
    for base in match.group(1).split(","):
        words = [word for word in base.split() if word not in ("public", "protected", "private", "virtual")]
        if words and words[-1] not in CONCERN_USES:
            breaches.append(f"{relative}: the concern {words[-1]} has no row in CONCERN_USES "
                            f"(scripts/check-includes.py): give it the concerns it uses there and in docs/library.md")


def holds_sources(folder):
    return any(name.endswith(SOURCE_SUFFIXES) for _, _, files in os.walk(folder) for name in files)


def check_folder_tables(top, breaches):
    """Every folder of src/ is a layer, and every folder of a layer with a folder order is in that
    order's table: the rules say nothing about a folder they do not name, so such a folder could
    include anything."""
    under = os.path.join(top, "src")
    if os.path.isdir(under):
        for name in sorted(os.listdir(under)):
            path = os.path.join(under, name)
            if os.path.isdir(path) and name not in LAYERS and holds_sources(path):
                breaches.append(f"src/{name}: the folder is not a layer (LAYERS in scripts/check-includes.py): "
                                f"give it its place in the layer order there and in docs/architecture.md")
    for layer in sorted(FOLDER_ORDERS):
        rank, _ = FOLDER_ORDERS[layer]
        under = os.path.join(top, "src", layer)
        if not os.path.isdir(under):
            continue
        for name in sorted(os.listdir(under)):
            path = os.path.join(under, name)
            if os.path.isdir(path) and name not in rank and holds_sources(path):
                breaches.append(f"src/{layer}/{name}: the folder is not in the include order of src/{layer} "
                                f"(FOLDER_ORDERS in scripts/check-includes.py): give it its place there and in "
                                f"docs/{layer}.md")


def check_circles(top, edges, breaches):
    """edges: {folder: {folder it includes from: (file, line, name)}} under src/."""
    state = {}
    stack = []

    def visit(folder):
        state[folder] = "open"
        stack.append(folder)
        for target in sorted(edges.get(folder, {})):
            if state.get(target) == "open":
                circle = stack[stack.index(target):] + [target]
                steps = []
                for a, b in zip(circle, circle[1:]):
                    path, number, name = edges[a][b]
                    steps.append(f"{a} -> {b} ({path}:{number} includes {name})")
                breaches.append("folders include each other in a circle: " + "; ".join(steps))
            elif target not in state:
                visit(target)
        stack.pop()
        state[folder] = "done"

    for folder in sorted(edges):
        if folder not in state:
            visit(folder)


def folder_edges(top, relative, found, edges):
    parts = relative.split(os.sep)
    if parts[0] != "src":
        return
    folder = "/".join(parts[1:-1])
    for number, kind, name in found:
        if kind == '"' and os.path.exists(os.path.join(top, "src", name)):
            target = os.path.dirname(name)
            if target != folder:
                edges.setdefault(folder, {}).setdefault(target, (relative, number, name))


def check_order(relative, found, blocks, breaches):
    if relative.endswith(".cpp") and found:
        stem = os.path.splitext(os.path.basename(relative))[0]
        own = [entry for entry in found if entry[1] == '"' and os.path.basename(entry[2]) == stem + ".h"]
        if own and own[0] != found[0] and relative.startswith("src" + os.sep):
            breaches.append(f"{relative}:{own[0][0]}: the file's own header {own[0][2]} is not its first include")
    for block in blocks:
        names = [entry[2] for entry in block]
        if names != sorted(names):
            for earlier, later in zip(block, block[1:]):
                if later[2] < earlier[2]:
                    breaches.append(f"{relative}:{later[0]}: {later[2]} sorts before {earlier[2]} in its block")
                    break


def sort_blocks(path, blocks):
    with open(path, encoding="utf-8", errors="surrogateescape") as text:
        lines = text.readlines()
    for block in blocks:
        first = block[0][0] - 1
        chunk = lines[first:first + len(block)]
        keyed = sorted(zip([entry[2] for entry in block], chunk), key=lambda pair: pair[0])
        lines[first:first + len(block)] = [line for _, line in keyed]
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as text:
        text.writelines(lines)


def main():
    arguments = sys.argv[1:]
    fix = "--fix" in arguments
    arguments = [argument for argument in arguments if argument != "--fix"]
    top = os.path.abspath(arguments[0] if arguments else os.path.join(os.path.dirname(__file__), ".."))
    breaches = []
    edges = {}
    check_folder_tables(top, breaches)
    check_concern_rows(top, breaches)
    for tree in SORTED_TREES:
        for path in source_files(top, tree):
            relative = os.path.relpath(path, top)
            found, blocks = includes(path)
            if fix:
                sort_blocks(path, blocks)
                found, blocks = includes(path)
            check_layers(top, relative, found, breaches)
            check_concerns(relative, found, breaches)
            folder_edges(top, relative, found, edges)
            check_order(relative, found, blocks, breaches)
    check_circles(top, edges, breaches)
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"{len(breaches)} include rule(s) broken (see docs/conventions.md, Naming and formatting); "
              "scripts/check-includes.py --fix sorts the blocks")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
