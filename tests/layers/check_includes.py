#!/usr/bin/env python3
"""The include rule of src/: a folder's code includes only its own headers and
those of the layers below it,

    platform < container < model, scheduler, plugins < engine < cli, ui

where the folders of one layer may include one another, except that the two
programs (cli and ui) never include each other. The plug-in interface,
plugins/PluginApi.h, is shared by all layers above the container.

    check_includes.py SRC_FOLDER     lists every include across the rule; exit 1 if any
    check_includes.py --self-test    shows that a planted upward include is found
"""
import os
import re
import sys
import tempfile

RANK = {"platform": 0, "container": 1, "model": 2, "scheduler": 2, "plugins": 2, "engine": 3, "cli": 4, "ui": 4}
NEVER = {("cli", "ui"), ("ui", "cli")}
SHARED = {"plugins/PluginApi.h": 2}  # header: the lowest layer that may include it
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def violations(src):
    found = []
    for root, _, files in os.walk(src):
        rel = os.path.relpath(root, src)
        layer = rel.split(os.sep)[0]
        if layer not in RANK:
            continue
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    header = m.group(1)
                    target = header.split("/")[0]
                    if target not in RANK or target == layer:
                        continue
                    if header in SHARED:
                        allowed = RANK[layer] >= SHARED[header]
                    else:
                        allowed = RANK[target] <= RANK[layer] and (layer, target) not in NEVER
                    if not allowed:
                        where = os.path.relpath(path, src)
                        found.append(f"src/{where}:{number}: {layer} includes {header} ({target} is not below {layer})")
    return found


def self_test():
    with tempfile.TemporaryDirectory() as top:
        def plant(path, text):
            full = os.path.join(top, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        plant("container/Fine.h", '#include "platform/Platform.h"\n#include "container/Other.h"\n')
        plant("model/Job.cpp", '#include "scheduler/Scheduler.h"\n#include "plugins/PluginApi.h"\n')
        plant("container/Upward.cpp", '#include "container/Fine.h"\n  #  include "engine/BackupEngine.h"\n')
        plant("cli/Main.cpp", '#include "ui/MainWindow.h"\n')
        plant("platform/Shared.cpp", '#include "plugins/PluginApi.h"\n')
        found = violations(top)
        expected = ["src/cli/Main.cpp:1", "src/container/Upward.cpp:2", "src/platform/Shared.cpp:1"]
        got = sorted(v.split(": ")[0] for v in found)
        if got != expected:
            print("self-test: expected the planted includes", expected, "but found", got)
            return 1
        print("self-test: the planted includes were found:\n  " + "\n  ".join(found))
        return 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print(__doc__, file=sys.stderr)
        return 2
    found = violations(sys.argv[1])
    for v in found:
        print(v)
    if found:
        print(f"{len(found)} include(s) across the layer rule")
        return 1
    print("every include keeps the layer rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())
