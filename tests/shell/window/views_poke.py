#!/usr/bin/python3
# Test helper for the window door with the real views: reads the page
# through the accessibility bus, as a screen reader does, and the screen
# itself for what only the eye sees.
#   views_poke.py dialog NAME yes|no   exits 0 once a dialog NAME is shown / gone
#   views_poke.py press NAME           presses the button or link NAME
#   views_poke.py click NAME           clicks the middle of the button or link NAME
#                                      with the pointer
#   views_poke.py dialogs              prints the names of the dialogs shown now
#   views_poke.py focused-in NAME      exits 0 once the focus is inside dialog NAME
#   views_poke.py ring [DIALOG]        exits 0 when the focused control (in dialog
#                                      DIALOG) has a ring of 3:1 against what
#                                      surrounds it
#   views_poke.py unticked-edge        exits 0 when an unticked check box's edge
#                                      has 3:1 against what surrounds it
# Each waits up to 10 s for what it looks for; exits 1 when it never comes.
# A NAME ending in * stands for the names that begin with the rest (a link
# followed by its count).
import subprocess
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Atspi, Gdk, GLib  # noqa: E402

PRESSABLE = (Atspi.Role.PUSH_BUTTON, Atspi.Role.LINK, Atspi.Role.TOGGLE_BUTTON)


def children(node):
    # A node the page has just removed answers with an error: it has none.
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            yield child


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def page_nodes():
    for app in children(Atspi.get_desktop(0)):
        if app.get_name() == 'brevora':
            yield from walk(app)


def has(node, state):
    return node.get_state_set().contains(state)


def dialog(name):
    for node in page_nodes():
        if node.get_role() == Atspi.Role.DIALOG and node.get_name() == name:
            return node
    return None


def focused():
    # The focus's holders are marked from the window down: the last is it.
    found = None
    for node in page_nodes():
        if has(node, Atspi.StateType.FOCUSED):
            found = node
    return found


def within(node, name):
    while node is not None:
        if node.get_role() == Atspi.Role.DIALOG and node.get_name() == name:
            return True
        node = node.get_parent()
    return False


def extents(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def pixel(x, y):
    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1)
    data = shot.get_pixels()
    return data[0], data[1], data[2]


def luminance(rgb):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ratio(a, b):
    x, y = sorted((luminance(a), luminance(b)), reverse=True)
    return (x + 0.05) / (y + 0.05)


def edge_contrast(node, inners, outer):
    """The best contrast, over the four sides of the node's box and the
    offsets `inners` (px outside its edge; negative: inside), between the
    pixel there and the one `outer` px outside."""
    x, y, w, h = extents(node)
    if w <= 0 or h <= 0:
        return 0
    cx, cy = x + w // 2, y + h // 2
    sides = [pair for inner in inners for pair in (
        ((x - 1 - inner, cy), (x - 1 - outer, cy)),
        ((x + w + inner, cy), (x + w + outer, cy)),
        ((cx, y - 1 - inner), (cx, y - 1 - outer)),
        ((cx, y + h + inner), (cx, y + h + outer)),
    )]
    return max(ratio(pixel(*a), pixel(*b)) for a, b in sides)


def pressable(name):
    """The button or link named `name` (a trailing * matches a prefix)."""
    def named(node):
        actual = node.get_name() or ''
        return actual.startswith(name[:-1]) if name.endswith('*') else actual == name
    return next((n for n in page_nodes() if n.get_role() in PRESSABLE and named(n)), None)


def wait(find):
    for _ in range(100):
        try:
            value = find()
        except GLib.Error:
            value = None
        if value:
            return value
        time.sleep(0.1)
    return None


def main(argv):
    if len(argv) == 4 and argv[1] == 'dialog':
        wanted = argv[3] == 'yes'
        return 0 if wait(lambda: (dialog(argv[2]) is not None) == wanted) else 1
    if len(argv) == 3 and argv[1] == 'press':
        node = wait(lambda: pressable(argv[2]))
        if node is None:
            return 1
        node.do_action(0)
        return 0
    if len(argv) == 3 and argv[1] == 'click':
        node = wait(lambda: (n := pressable(argv[2])) is not None and extents(n)[2] > 0 and n)
        if not node:
            return 1
        x, y, w, h = extents(node)
        subprocess.run(['xdotool', 'mousemove', str(x + w // 2), str(y + h // 2), 'click', '1'], check=True)
        return 0
    if len(argv) == 2 and argv[1] == 'dialogs':
        for node in page_nodes():
            if node.get_role() == Atspi.Role.DIALOG:
                print(node.get_name())
        return 0
    if len(argv) == 3 and argv[1] == 'focused-in':
        return 0 if wait(lambda: within(focused(), argv[2])) else 1
    if len(argv) in (2, 3) and argv[1] == 'ring':
        # The ring lies 2 to 4 px outside the control; 8 px out is what surrounds it.
        found = wait(lambda: (node := focused()) is not None and node.get_role() == Atspi.Role.PUSH_BUTTON
                     and (len(argv) == 2 or within(node, argv[2]))
                     and edge_contrast(node, (1, 2, 3), 8) >= 3)
        return 0 if found else 1
    if len(argv) == 2 and argv[1] == 'unticked-edge':
        def box():
            for node in page_nodes():
                if node.get_role() == Atspi.Role.CHECK_BOX and not has(node, Atspi.StateType.CHECKED):
                    return node
            return None
        # The edge is the box's outer 2 px; 4 px out is what surrounds it.
        found = wait(lambda: (node := box()) is not None and edge_contrast(node, (-1,), 4) >= 3)
        return 0 if found else 1
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
