"""The host package's modules import each other in one direction only: a module
never reaches, through any chain of imports (also those inside functions), back to itself."""

import ast
import os
import unittest

import hostlink_tools

PACKAGE = os.path.dirname(os.path.abspath(hostlink_tools.__file__))


def imports_of(path):
    """The package's modules that the module at path imports, anywhere in it."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level == 1:
            if node.module:
                found.add(node.module.split(".")[0])
            else:
                found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and (node.module or "").startswith(
                "hostlink_tools."):
            found.add(node.module.split(".")[1])
        elif isinstance(node, ast.Import):
            found.update(a.name.split(".")[1] for a in node.names
                         if a.name.startswith("hostlink_tools."))
    return found


def cycle(graph):
    """One import cycle as a list of modules, or None."""
    state = {}

    def visit(module, trail):
        state[module] = "open"
        for other in sorted(graph.get(module, ())):
            if state.get(other) == "open":
                return trail[trail.index(other):] + [other]
            if other not in state:
                found = visit(other, trail + [other])
                if found:
                    return found
        state[module] = "done"
        return None

    for module in sorted(graph):
        if module not in state:
            found = visit(module, [module])
            if found:
                return found
    return None


class PackageImports(unittest.TestCase):
    def test_no_module_imports_itself_through_others(self):
        graph = {name[:-3]: imports_of(os.path.join(PACKAGE, name))
                 for name in os.listdir(PACKAGE) if name.endswith(".py")}
        graph.pop("__main__", None)
        self.assertIn("host", graph["cli"])     # the walk sees imports inside functions
        self.assertIsNone(cycle(graph))

    def test_the_cycle_finder_finds_one(self):
        self.assertEqual(cycle({"a": {"b"}, "b": {"c"}, "c": {"a"}}), ["a", "b", "c", "a"])
        self.assertIsNone(cycle({"a": {"b"}, "b": set()}))


if __name__ == "__main__":
    unittest.main()
