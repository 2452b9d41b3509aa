#!/usr/bin/env python3
"""Checks how the source tree's modules include each other.

A module is a header/source pair (folder/name.h and folder/name.cpp). Listed:
every include cycle among the modules of the whole tree, and every include
that crosses the interface's layers the wrong way (see the README, "The
interface's layers"), and every widget a view header exports. The check fails
on a cycle with a module of ui/, on a wrong-way include and on an exported
widget; cycles elsewhere are listed only.

    scripts/check_layers.py [ROOT]
"""
import os
import re
import sys

SOURCE_FOLDERS = ("audio", "backend", "chat", "core", "platform", "server", "ui", "voice")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
EXPORTED_WIDGET = re.compile(r"^\s*extern\s+GtkWidget\s*\*")

# What each layer of ui/ may include from ui/ (its own folder always).
UI_LAYERS = {
    "ui/model": (),
    "ui/flows": ("ui/model",),
    "ui/kit": ("ui/model",),
    "ui/views": ("ui/model", "ui/flows", "ui/kit"),
    "ui/shell": ("ui/model", "ui/flows", "ui/kit", "ui/views"),
}
# Below ui/, the core alone reaches the window, through the facade the shell implements.
BELOW_UI_MAY_INCLUDE = {"core": ("ui/shell/gui_gtk",)}


def read_modules(root):
    """{module: {module it includes}} and {module: [(file, line, included)]}."""
    edges, includes = {}, {}
    for top in SOURCE_FOLDERS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                module = os.path.splitext(path)[0]
                edges.setdefault(module, set())
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        found = INCLUDE.match(line)
                        if not found:
                            continue
                        target = os.path.splitext(found.group(1))[0]
                        includes.setdefault(module, []).append((path, number, target))
                        if target != module:
                            edges[module].add(target)
    return edges, includes


def cycles(edges):
    """The strongly connected groups of more than one module (Tarjan's, iterative)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in edges:
                    continue
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return sorted(groups)


def layer_of(module):
    for layer in UI_LAYERS:
        if module.startswith(layer + "/"):
            return layer
    return None


def wrong_way_includes(includes):
    found = []
    for module, lines in sorted(includes.items()):
        layer = layer_of(module)
        top = module.split("/")[0]
        for path, number, target in lines:
            if not target.startswith("ui/"):
                continue
            if layer is None and top != "ui":
                if target not in BELOW_UI_MAY_INCLUDE.get(top, ()):
                    found.append(f"{path}:{number}: {top}/ includes {target}.h of the interface")
                continue
            target_layer = layer_of(target)
            if layer is None or target == module:
                continue
            if target_layer == layer:
                # A view calls another only through the shell's dispatcher.
                if layer == "ui/views":
                    found.append(f"{path}:{number}: a view includes another view, {target}.h")
                continue
            if target_layer not in UI_LAYERS[layer]:
                found.append(f"{path}:{number}: {layer}/ includes {target}.h ({target_layer or 'outside the layers'})")
    return found


def exported_widgets(root):
    found = []
    views = os.path.join(root, "ui", "views")
    for name in sorted(os.listdir(views)) if os.path.isdir(views) else []:
        if not name.endswith(".h"):
            continue
        with open(os.path.join(views, name), encoding="utf-8") as header:
            for number, line in enumerate(header, 1):
                if EXPORTED_WIDGET.match(line):
                    found.append(f"ui/views/{name}:{number}: exports a widget: {line.strip()}")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    edges, includes = read_modules(root)
    failed = False
    for group in cycles(edges):
        in_ui = any(module.startswith("ui/") for module in group)
        failed |= in_ui
        print(f"{'include cycle' if in_ui else 'include cycle (outside ui/, listed only)'}: {' '.join(group)}")
    for problem in wrong_way_includes(includes) + exported_widgets(root):
        failed = True
        print(problem)
    print(f"{len(edges)} modules checked: {'FAILED' if failed else 'ok'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
