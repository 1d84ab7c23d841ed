#!/usr/bin/env python3
"""Fails when a source includes a project header its target does not link, when a .cpp in a
folder with targets is listed by none of them, or when an include runs against the layers
(ALLOWED below: which folders each top folder, and each room of ui/, may include).

A header belongs to the target that lists it, or lists the .cpp of the same name
(x.h with x.cpp, x_posix.cpp or x_win.cpp). A target may include its own headers and
those of the targets it links: those on its link line and, through them, their PUBLIC
ones. Headers no target claims may be included from their own folder or by a target
that links one of that folder's targets; the tests' support headers are free to all.
Edges still in the tree that the table forbids, and that work under way removes, are listed
one per line in scripts/layering-pending.txt ("file -> header"): they are printed, not failed,
and an entry that no longer occurs fails so the list only shrinks.
Usage: scripts/check-layering.py [REPO_ROOT]
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
SKIP = re.compile(r"^(build[^/]*|\.git|\.cache)(/|$)")
SOURCE_EXT = {".cpp", ".h", ".hpp", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
COMMAND = re.compile(r"\b(vantora_add_library|vantora_add_test|vantora_add_program|add_library|add_executable|target_sources"
                     r"|target_link_libraries)\s*\(([^)]*)\)", re.S)
KEYWORDS = {"SOURCES", "DEPS", "PRIVATE_DEPS", "LIBS", "NAME", "LABEL", "TIMEOUT", "PUBLIC", "PRIVATE",
            "INTERFACE", "STATIC", "SHARED", "ALIAS", "IMPORTED", "WIN32", "OBJECT", "DESCRIPTION"}


CORE = ["platform", "records", "cloud", "store", "invoice_rules", "mail", "sync", "tax_site", "update", "startup"]
# Which top folders each top folder may include besides itself: the layers, bottom up. The
# interface reaches the core through workflows/, reading records (records, store) and display rules
# (invoice_rules), the interface queue (sync) and the update gate (update) directly.
ALLOWED = {
    "platform": [],
    "records": ["platform"],
    "cloud": ["platform", "records"],
    "store": ["platform", "records"],
    "invoice_rules": ["platform"],
    "mail": ["platform", "records", "cloud", "store"],
    "sync": ["platform", "records", "cloud", "store", "invoice_rules", "mail"],
    "tax_site": ["platform", "records", "cloud", "store", "invoice_rules", "mail"],
    "update": ["platform", "records", "cloud", "store"],
    "startup": ["platform", "records", "cloud", "store", "update"],
    "workflows": CORE,
    "ui": ["platform", "records", "store", "invoice_rules", "sync", "update", "startup", "workflows"],
    "apps/client": CORE + ["workflows", "ui"],
    "apps/updater": ["platform", "update"],
    "apps/launcher": ["platform"],
    "tools": CORE + ["workflows", "ui"],
    "tests": CORE + ["workflows", "ui", "apps", "tools", "bench"],
    "bench": CORE + ["workflows", "ui", "tools", "tests"],
}
# Inside ui/: a tab includes only common/; shell/ builds the tabs; common/ knows no tab.
UI_TABS = ["tasks", "review", "history", "manual_entry", "settings"]
UI_ROOMS = {"common": [], "shell": ["common"] + UI_TABS, **{tab: ["common"] for tab in UI_TABS}}


class Target:
    def __init__(self, name, folder):
        self.name, self.folder = name, folder
        self.files, self.links, self.public = set(), set(), set()


def canonical(name):
    return name.replace("vantora::", "vantora_") if name.startswith("vantora::") else name


def parse(cmake_file, targets):
    folder = cmake_file.parent.relative_to(ROOT).as_posix()
    text = re.sub(r"#[^\n]*", "", cmake_file.read_text(encoding="utf-8"))
    for command, body in COMMAND.findall(text):
        # A ${...} inside a name stands for the build's system, as in x_${os}.cpp.
        args = [re.sub(r"\$\{[^}]*\}", "posix", a) for a in body.split() if "$<" not in a]
        if not args:
            continue
        if command in ("vantora_add_library", "vantora_add_test", "vantora_add_program"):
            if command == "vantora_add_library":
                name, rest = "vantora_" + args[0], args[1:]
            else:
                name, rest = args[args.index("NAME") + 1], args
            target = targets.setdefault(name, Target(name, folder))
            section = None
            for a in rest:
                if a in KEYWORDS:
                    section = a
                elif section == "SOURCES":
                    target.files.add(f"{folder}/{a}")
                elif section in ("DEPS", "PRIVATE_DEPS", "LIBS"):
                    target.links.add(canonical(a))
                    if section == "DEPS":
                        target.public.add(canonical(a))
            continue
        name = canonical(args[0])
        if command in ("add_library", "add_executable"):
            if "ALIAS" in args or "IMPORTED" in args:
                continue
            target = targets.setdefault(name, Target(name, folder))
            target.files.update(f"{folder}/{a}" for a in args[1:] if a not in KEYWORDS)
        elif name in targets:
            target = targets[name]
            scope = "PUBLIC"
            for a in args[1:]:
                if a in KEYWORDS:
                    scope = a
                elif command == "target_sources":
                    target.files.add(f"{folder}/{a}")
                else:
                    target.links.add(canonical(a))
                    if scope in ("PUBLIC", "INTERFACE"):
                        target.public.add(canonical(a))


def stem(path):
    return re.sub(r"(_posix|_win)?\.(cpp|cc|h|hpp)$", "", path)


def folder_key(path):
    """The table's row for a file: its top folder, or apps/<program>."""
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "apps" and len(parts) > 2 else parts[0]


def includes(text):
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1)


def edge_fault(src, dst):
    """Why src may not include dst, or None when the layers allow it."""
    here, there = folder_key(src), folder_key(dst)
    if here not in ALLOWED:
        return f"{here}/ has no row in the allowed-edges table"
    if here == there:
        if here == "ui":
            room, other = src.split("/")[1], dst.split("/")[1]
            if room != other and room in UI_ROOMS and other not in UI_ROOMS[room]:
                return f"ui/{room}/ -> ui/{other}/ runs against the rooms (ui/{room}/ may include: " \
                       f"{', '.join('ui/' + r + '/' for r in UI_ROOMS[room]) or 'no other room'})"
        return None
    if there not in ALLOWED[here] and there.split("/")[0] not in ALLOWED[here]:
        return f"{here}/ -> {there}/ runs against the layers ({here}/ may include: " \
               f"{', '.join(f + '/' for f in ALLOWED[here]) or 'no other folder'})"
    return None


def layer_faults(files):
    pending_file = ROOT / "scripts" / "layering-pending.txt"
    pending = set()
    if pending_file.exists():
        for line in pending_file.read_text(encoding="utf-8").splitlines():
            if line.strip() and not line.startswith("#"):
                src, _, dst = line.partition(" -> ")
                pending.add((src.strip(), dst.strip()))
    faults, seen = [], set()
    for f in sorted(files):
        text = (ROOT / f).read_text(encoding="utf-8", errors="replace")
        for number, inc in includes(text):
            beside = (pathlib.PurePosixPath(f).parent / inc).as_posix()
            path = beside if beside in files else inc if inc in files else None
            why = edge_fault(f, path) if path else None
            if why is None:
                continue
            if (f, path) in pending:
                seen.add((f, path))
            else:
                faults.append(f"{f}:{number}: includes {path}: {why}")
    for src, dst in sorted(pending - seen):
        faults.append(f"scripts/layering-pending.txt: {src} -> {dst} no longer occurs: remove the line")
    return faults, len(seen)


def main():
    targets = {}
    for cmake_file in sorted(ROOT.rglob("CMakeLists.txt")):
        rel = cmake_file.relative_to(ROOT).as_posix()
        if not SKIP.match(rel):
            parse(cmake_file, targets)
    files = {p.relative_to(ROOT).as_posix() for p in ROOT.rglob("*")
             if p.suffix in SOURCE_EXT and not SKIP.match(p.relative_to(ROOT).as_posix())}
    owners = {}
    for target in targets.values():
        stems = {stem(f) for f in target.files}
        for f in files:
            if f in target.files or stem(f) in stems:
                owners.setdefault(f, set()).add(target.name)
    def reach(target):
        seen, todo = set(target.links), list(target.links)
        while todo:
            dep = targets.get(todo.pop())
            for d in dep.public - seen if dep else ():
                seen.add(d)
                todo.append(d)
        return seen

    folder_targets = {}
    for target in targets.values():
        folder_targets.setdefault(target.folder, set()).add(target.name)

    faults = []
    # With every list explicit, a source no target lists is one that was forgotten.
    for f in sorted(files):
        if f.endswith(".cpp") and pathlib.PurePosixPath(f).parent.as_posix() in folder_targets and f not in owners:
            faults.append(f"{f}: no target lists it")
    for target in sorted(targets.values(), key=lambda t: t.name):
        stems = {stem(f) for f in target.files}
        own = sorted(f for f in files if f in target.files or stem(f) in stems)
        linked = reach(target)
        linked_folders = {targets[l].folder for l in linked if l in targets}
        for f in own:
            text = (ROOT / f).read_text(encoding="utf-8", errors="replace")
            for inc in INCLUDE.findall(text):
                beside = (pathlib.PurePosixPath(f).parent / inc).as_posix()
                path = beside if beside in files else inc if inc in files else None
                if path is None:
                    continue
                claimed = owners.get(path)
                if claimed:
                    ok = target.name in claimed or claimed & linked
                else:
                    folder = pathlib.PurePosixPath(path).parent.as_posix()
                    ok = (folder == target.folder or folder in linked_folders or folder not in folder_targets
                          or folder.startswith("tests/"))
                if not ok:
                    whose = ", ".join(sorted(claimed)) if claimed else "its folder's targets"
                    faults.append(f"{f}: includes {path}, but {target.name} links none of {whose}")
    edge_faults, pending = layer_faults(files)
    faults += edge_faults
    for fault in faults:
        print(fault)
    if faults:
        print(f"layering: {len(faults)} fault(s)")
        return 1
    print(f"layering: {len(targets)} targets, every cross-folder include is linked and runs down the layers"
          + (f" ({pending} still pending in scripts/layering-pending.txt)" if pending else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
