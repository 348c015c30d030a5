"""Reads the tree view of tests/atspi_treeview through AT-SPI, as a screen reader does: the rows'
names, levels and states, then expands a row through its action and sees the new rows, each
placed where its indented label starts."""
import sys
import time

import pyatspi

APP = sys.argv[1]


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.2)
    fail(f"timed out waiting for {what}")


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP:
            return app
    return None


def find_tree(app):
    return pyatspi.findDescendant(app, lambda a: a is not None and a.getRole() == pyatspi.ROLE_TREE)


def row_of(row):
    states = row.getState()
    return {
        "name": row.name,
        "role": row.getRoleName(),
        "level": row.description,
        "expandable": states.contains(pyatspi.STATE_EXPANDABLE),
        "expanded": states.contains(pyatspi.STATE_EXPANDED),
        "selected": states.contains(pyatspi.STATE_SELECTED),
    }


def rows(tree):
    return [row_of(tree.getChildAtIndex(i)) for i in range(tree.childCount)]


def left_of(row):
    return row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x


def show(title, listed):
    print(f"==> {title}")
    for r in listed:
        flags = [f for f in ("expandable", "expanded", "selected") if r[f]]
        print(f"    {r['name']!r:10} {r['role']:10} {r['level']:8} {' '.join(flags)}")


print(f"==> looking for the application {APP!r} on the accessibility bus")
app = wait_for("the application", find_app)
tree = wait_for("its tree", lambda: find_tree(app))
listed = rows(tree)
show("rows before", listed)
if [r["name"] for r in listed] != ["Fruit", "Nuts"]:
    fail(f"expected the rows Fruit, Nuts; read {[r['name'] for r in listed]}")
if listed[0]["level"] != "level 1" or not listed[0]["expandable"] or listed[0]["expanded"]:
    fail(f"Fruit should be a collapsed, expandable row at level 1: {listed[0]}")
if listed[1]["expandable"]:
    fail("Nuts has no children and is not expandable")

fruit = tree.getChildAtIndex(0)
action = fruit.queryAction()
names = [action.getName(i) for i in range(action.nActions)]
print(f"==> actions of Fruit: {names}")
if "expand" not in names:
    fail(f"Fruit offers no expand action: {names}")
action.doAction(names.index("expand"))

listed = wait_for("the expanded rows", lambda: (lambda r: r if len(r) == 4 else None)(rows(tree)))
show("rows after expanding Fruit", listed)
if [r["name"] for r in listed] != ["Fruit", "Apple", "Pear", "Nuts"]:
    fail(f"expected Fruit, Apple, Pear, Nuts; read {[r['name'] for r in listed]}")
if not listed[0]["expanded"]:
    fail("Fruit does not read as expanded")
if listed[1]["level"] != "level 2" or not listed[1]["expandable"]:
    fail(f"Apple should be an expandable row at level 2: {listed[1]}")
if fruit.name != "Fruit":
    fail(f"the object read for Fruit now reads {fruit.name!r}")

# A screen reader's magnifier or review cursor goes to a row's extents: a child's start right
# of its parent's, where its label is drawn, and siblings' start at the same place.
lefts = [left_of(tree.getChildAtIndex(i)) for i in range(4)]
print(f"==> left edges of the rows: {lefts}")
if not lefts[1] > lefts[0]:
    fail(f"Apple's extents start at {lefts[1]}, not right of Fruit's at {lefts[0]}")
if lefts[2] != lefts[1] or lefts[3] != lefts[0]:
    fail(f"siblings should start at the same place: {lefts}")

nuts = tree.getChildAtIndex(3)
if nuts.name != "Nuts":
    fail("the last row is not Nuts")

print("PASS: the tree reads its rows' names, levels, states and extents, and expands through its action")
