#!/usr/bin/env python3
"""Fails when a source file includes a layer it must not use.

Four tables: include prefixes a folder must never use; single headers a
folder must never include (with the files that still do, by name); for the
window's folders, the only project headers they may use; and the Qt modules
each folder may use. Folders that do not exist yet are skipped, so the rules hold
from the first file that appears in them.

Usage: check_layering.py [SOURCE_ROOT]
"""
import os
import re
import subprocess
import sys

ENGINE_AREAS = ["runtime", "imaging", "identity", "modelpacks", "analysis",
                "sources", "review", "runs", "composition"]
PROJECT_PREFIXES = ["base/", "engine/", "scanner/", "workspace/", "ui/", "cli/", "uiprobe/"]
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*["<]')
INCLUDE = re.compile(r'#\s*include\s*["<]([^">]*)[">]')
# Pairs of src/workspace folders that still include each other both ways
# (alphabetical within a pair).
TWO_WAY_REMAINING = []


def areas_below(area):
    """The engine areas below `area` in the layer order (forbidden to it)."""
    index = ENGINE_AREAS.index(area)
    return [f"engine/{a}/" for a in ENGINE_AREAS[index + 1:]]


def screens():
    """Every folder of src/ui other than kit, panes and app is a screen."""
    if not os.path.isdir("src/ui"):
        return []
    return sorted(f"src/ui/{name}" for name in os.listdir("src/ui")
                  if os.path.isdir(f"src/ui/{name}") and name not in ("kit", "panes", "app"))


def include_hits(folder, qt_only=False):
    """Every include line below `folder` as "path:line:text", as grep -rn prints it."""
    hits = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    line = line.rstrip("\n")
                    if not INCLUDE_LINE.match(line):
                        continue
                    if qt_only and not re.match(r'^\s*#\s*include\s*<Q', line):
                        continue
                    hits.append((path, f"{path}:{number}:{line}"))
    return hits


def qt_headers_folder():
    candidates = []
    configured = os.environ.get("KELVORA_QT_HEADERS", "")
    if configured:
        candidates.append(configured)
    else:
        for tool in (["qtpaths6", "--query", "QT_INSTALL_HEADERS"], ["qmake6", "-query", "QT_INSTALL_HEADERS"]):
            try:
                found = subprocess.run(tool, capture_output=True, text=True, check=False).stdout.strip()
            except OSError:
                found = ""
            if found:
                candidates.append(found)
                break
    candidates += ["/usr/include/x86_64-linux-gnu/qt6", "/usr/include/qt6"]
    for candidate in candidates:
        if candidate and os.path.isdir(os.path.join(candidate, "QtCore")):
            return candidate
    return ""


def source_lines():
    """Every line of the C++ sources under src/: (path, file name, line number, line)."""
    for root, dirs, files in os.walk("src"):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    yield path, name, number, line


def main():
    os.chdir(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    failed = False

    def report(text):
        nonlocal failed
        print(text)
        failed = True

    forbidden = [
        ("src/base", ["engine/", "scanner/", "workspace/", "ui/", "cli/", "uiprobe/"]),
        ("src/engine", ["scanner/", "workspace/", "ui/", "cli/", "uiprobe/"]),
        ("src/engine/core", ["engine/runtime/"] + areas_below("runtime")),
        ("src/scanner", ["workspace/", "ui/", "cli/", "uiprobe/"]),
        ("src/workspace", ["ui/", "cli/", "uiprobe/"]),
        ("src/cli", ["ui/", "uiprobe/"]),
        ("src/ui/app", ["cli/", "uiprobe/"]),
    ] + [(f"src/engine/{a}", areas_below(a)) for a in ENGINE_AREAS]

    # Headers a folder must never include: (folder, header, which of its
    # files the rule covers, files that still include it). The controller
    # composes the workspace: slices take the core and each other's public
    # headers, and widgets take the slice headers they use; only ui/app
    # wires them to the controller. A file listed as an exception that no
    # longer includes the header fails the check, so a list only shrinks.
    controller = "workspace/workspace_controller.h"
    never = [
        # Every file in a slice folder (the top of src/workspace is the core and the controller).
        ("src/workspace", controller, lambda path: os.path.dirname(path) != "src/workspace", []),
        # Every file of src/ui outside ui/app.
        ("src/ui", controller, lambda path: not path.startswith("src/ui/app/"), []),
    ]

    # The window's floors: every project header a file includes must start
    # with one of these (headers named without a folder are its neighbours).
    allowed = [("src/ui/kit", ["base/", "engine/core/", "engine/imaging/image.h",
                               "engine/imaging/cached_image_loader.h",
                               "engine/imaging/image_memory_cache.h", "ui/kit/"])]
    # The panes several screens show: the kit, the workspace, never a screen.
    allowed += [("src/ui/panes", ["base/", "engine/core/", "workspace/", "ui/kit/", "ui/panes/"])]
    allowed += [(s, ["base/", "engine/core/", "workspace/", "ui/kit/", "ui/panes/", f"ui/{s[len('src/ui/'):]}/"])
                for s in screens()]

    # Folder and the Qt modules it may use (None: no Qt at all). The
    # innermost listed folder of a file decides.
    widgets = ["QtCore", "QtGui", "QtWidgets", "QtSvg", "QtSvgWidgets"]
    qt_rules = [("src/base", None), ("src/engine", None), ("src/scanner", ["QtCore"]),
                ("src/workspace", ["QtCore"]), ("src/ui/kit", widgets), ("src/ui/panes", widgets)]
    qt_rules += [(s, widgets) for s in screens()]

    for folder, prefixes in forbidden:
        if not os.path.isdir(folder):
            continue
        for _, hit in include_hits(folder):
            match = INCLUDE.search(hit)
            if not match:
                continue
            for prefix in prefixes:
                if match.group(1).startswith(prefix):
                    report(f"{folder} must not include {prefix}: {hit}")

    for folder, header, covers, remaining in never:
        if not os.path.isdir(folder):
            continue
        including = set()
        for path, hit in include_hits(folder):
            if not covers(path):
                continue
            match = INCLUDE.search(hit)
            if not match or match.group(1) != header:
                continue
            including.add(path)
            if path not in remaining:
                report(f"{path} must not include {header} (take the slice headers it uses): {hit}")
        for path in remaining:
            if os.path.exists(path) and path not in including:
                report(f"{path} no longer includes {header}: take it off the list of remaining files")

    for folder, prefixes in allowed:
        if not os.path.isdir(folder):
            continue
        for _, hit in include_hits(folder):
            match = INCLUDE.search(hit)
            if not match:
                continue
            header = match.group(1)
            if not any(header.startswith(p) for p in PROJECT_PREFIXES):
                continue
            if not any(header.startswith(p) for p in prefixes):
                report(f"{folder} may include only {' '.join(prefixes)}: {hit}")

    qt_headers = qt_headers_folder()
    modules_cache = {}

    def qt_modules_of(header):
        """Its folder when named ("QtGui/qimage.h"), else every module folder holding that name."""
        if re.match(r'^Qt[^/]*/', header):
            return [header.split("/", 1)[0]]
        if header not in modules_cache:
            found = []
            if qt_headers:
                for module in sorted(os.listdir(qt_headers)):
                    if module.startswith("Qt") and os.path.exists(os.path.join(qt_headers, module, header)):
                        found.append(module)
            modules_cache[header] = found
        return modules_cache[header]

    for folder, modules in qt_rules:
        if not os.path.isdir(folder):
            continue
        for path, hit in include_hits(folder, qt_only=True):
            # A deeper listed folder has its own rule.
            if any(other != folder and other.startswith(folder + "/") and path.startswith(other + "/")
                   for other, _ in qt_rules):
                continue
            match = INCLUDE.search(hit)
            if not match:
                continue
            header = match.group(1)
            if modules is None:
                report(f"{folder} must not use Qt: {hit}")
                continue
            found = qt_modules_of(header)
            if not found:
                report(f"{folder}: cannot tell the Qt module of <{header}> (set KELVORA_QT_HEADERS): {hit}")
                continue
            if not any(m in modules for m in found):
                report(f"{folder} may use only Qt modules {' '.join(modules)}; <{header}> is {' '.join(found)}: {hit}")

    # A slice's fields have one writer: the slice's own folder. Elsewhere a
    # write goes through a named verb of the slice.
    owners = {
        "Position": "src/workspace/position", "Bursts": "src/workspace/bursts",
        "Culling": "src/workspace/culling", "Sessions": "src/workspace/sessions",
        "Guidance": "src/workspace/guidance", "Secondary": "src/workspace/secondary",
        "Probe": "src/workspace/probe", "Workspace": "src/workspace/copy",
    }
    # The main photo's loaders write the main photo's fields of the culling
    # table (they run on that table alone in their tests).
    also = {"Culling": ["src/workspace/photo_review"]}
    write = re.compile(r'\b(?:set|update|mutate)<\s*(\w+)Field::(\w+)')
    for path, name, number, line in source_lines():
        for m in write.finditer(line):
            table = m.group(1)
            if table not in owners:
                continue
            allowed = [owners[table]] + also.get(table, [])
            if os.path.dirname(path) not in allowed:
                report(f"{path}:{number}: writes {table}Field::{m.group(2)} outside "
                       f"{owners[table]}; call a verb of its slice")

    # Outside a slice's members, its folder writes through the table's writer
    # (state_table.h), defined by KELVORA_WORKSPACE_STATE_WRITER in the
    # folder's own `*_writes.h`; elsewhere the writer is an incomplete type,
    # so the compiler rejects the write. Only the owning folder includes that
    # header (the culling writer also the main photo's loaders), and the
    # writer is defined nowhere else.
    writer_includers = {"src/workspace/culling/culling_writes.h": [
        "src/workspace/photo_review/primary_photo_focus.cpp",
        "src/workspace/photo_review/primary_photo_loading.cpp"]}
    writer_header = re.compile(r'^workspace/(\w+)/\w+_writes\.h$')
    writer_macro = re.compile(r'KELVORA_WORKSPACE_STATE_WRITER\(\s*(\w+)\s*\)')
    writer_specialised = re.compile(r'template\s*<\s*>\s*(?:class|struct)\s+WorkspaceStateWriter\b')
    for path, name, number, line in source_lines():
        match = INCLUDE.search(line) if INCLUDE_LINE.match(line) else None
        header = writer_header.match(match.group(1)) if match else None
        if header:
            folder = f"src/workspace/{header.group(1)}"
            if os.path.dirname(path) != folder and \
                    path not in writer_includers.get("src/" + match.group(1), []):
                report(f"{path}:{number}: includes the writer {match.group(1)} of another folder; "
                       "call a verb of its slice")
        for m in writer_macro.finditer(line):
            if line.lstrip().startswith("#define"):
                continue
            owner = owners.get(m.group(1))
            if not owner or os.path.dirname(path) != owner or not name.endswith("_writes.h"):
                report(f"{path}:{number}: defines the writer of {m.group(1)}Field outside "
                       f"{owner or 'its folder'}/*_writes.h")
        if writer_specialised.search(line) and path != "src/workspace/state_table.h":
            report(f"{path}:{number}: defines a table writer by hand; "
                   "use KELVORA_WORKSPACE_STATE_WRITER in the folder's *_writes.h")

    # No two folders of src/workspace include each other both ways: where two
    # need each other, the lower one owns the shared type or an interface the
    # upper one implements. Pairs still listed here fail once they are mended,
    # so the list only shrinks.
    two_way_remaining = set(TWO_WAY_REMAINING)
    workspace = "src/workspace"
    if os.path.isdir(workspace):
        folder_include = re.compile(r'^workspace/([^/]+)/')
        arrows = {}
        for path, hit in include_hits(workspace):
            parts = path[len(workspace) + 1:].split("/")
            if len(parts) < 2:
                continue
            match = INCLUDE.search(hit)
            target = folder_include.match(match.group(1)) if match else None
            if not target or target.group(1) == parts[0] or not os.path.isdir(f"{workspace}/{target.group(1)}"):
                continue
            arrows.setdefault((parts[0], target.group(1)), []).append(hit)
        for (a, b), hits in sorted(arrows.items()):
            if a > b or (b, a) not in arrows:
                continue
            if (a, b) in two_way_remaining:
                continue
            report(f"{workspace}/{a} and {workspace}/{b} include each other: " +
                   " | ".join(hits + arrows[(b, a)]))
        for a, b in sorted(two_way_remaining):
            if os.path.isdir(f"{workspace}/{a}") and os.path.isdir(f"{workspace}/{b}") and \
                    not ((a, b) in arrows and (b, a) in arrows):
                report(f"{workspace}/{a} and {workspace}/{b} no longer include each other: "
                       "take the pair off the list of remaining two-way pairs")

    if not failed:
        print("layering: every include points downwards")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
