"""Each layer of the library includes only itself and the layers below it.

From the bottom: platform, diag, payload, protocol, transport, engine, api.
engine/exchange_listener.h and engine/timer_list.h are the interfaces the
lower layers call up through, so any layer may include them. The core never
includes an implementation of the terminal library (platform/posix,
platform/fake): that one is chosen at link time.

Usage: check_includes.py SOURCE_DIR. Prints one line per include that breaks
the rule and exits 1; exits 2 when SOURCE_DIR holds no library.
"""

import os
import re
import sys

LAYERS = ["platform", "diag", "payload", "protocol", "transport", "engine", "api"]
UPWARD_INTERFACES = {"engine/exchange_listener.h", "engine/timer_list.h"}
IMPLEMENTATIONS = ("platform/posix/", "platform/fake/")
INCLUDE = re.compile(r'\s*#\s*include\s*"([^"]+)"')


def sources(root, layer):
    for folder, subfolders, names in os.walk(os.path.join(root, layer)):
        subfolders.sort()
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(folder, name)


def offences(root):
    rank = {layer: i for i, layer in enumerate(LAYERS)}
    found = []
    for layer in LAYERS:
        for path in sources(root, layer):
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = match.group(1)
                    top = included.split("/")[0]
                    relative = os.path.relpath(path, root).replace(os.sep, "/")
                    where = "%s:%d: %s" % (relative, number, included)
                    if included.startswith(IMPLEMENTATIONS) and not relative.startswith(
                            IMPLEMENTATIONS):
                        found.append(where + " (a terminal implementation)")
                    elif (top in rank and rank[top] > rank[layer]
                          and included not in UPWARD_INTERFACES):
                        found.append(where + " (layer %s is above %s)" % (top, layer))
    return found


def main(argv):
    if len(argv) != 2:
        print("usage: check_includes.py SOURCE_DIR", file=sys.stderr)
        return 2
    root = argv[1]
    if not all(os.path.isdir(os.path.join(root, layer)) for layer in LAYERS):
        print("check_includes: %s holds no library folders" % root, file=sys.stderr)
        return 2
    found = offences(root)
    for line in found:
        print(line)
    if found:
        return 1
    print("includes follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
