#!/usr/bin/python3
# Test helper for the window door: reaches the window's menu bar and dialogs
# through the accessibility bus, as a screen reader would.
#   menu_poke.py click MENU ITEM     activates ITEM of the menu bar's MENU
#   menu_poke.py checked MENU ITEM yes|no
#                                    exits 0 once the item's check mark is so
#   menu_poke.py items MENU          prints the menu's item names, one a line
#   menu_poke.py texts TITLE         prints the texts of the window TITLE
# Each waits up to 10 s for what it looks for; exits 1 when it never comes.
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

ITEM_ROLES = (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM)


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def program():
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app.get_name() == 'brevora':
            return app
    return None


def menu(name):
    app = program()
    if app is None:
        return None
    for node in walk(app):
        if node.get_role() == Atspi.Role.MENU_BAR:
            for entry in children(node):
                if entry.get_name() == name:
                    return entry
    return None


def items(menu_node):
    return [n for n in walk(menu_node) if n is not menu_node and n.get_role() in ITEM_ROLES]


def item(menu_name, item_name):
    found = menu(menu_name)
    if found is None:
        return None
    for node in items(found):
        if node.get_name() == item_name:
            return node
    return None


def texts(title):
    app = program()
    if app is None:
        return None
    for window in children(app):
        if window.get_name() != title:
            continue
        out = []
        for node in walk(window):
            if node.get_role() == Atspi.Role.LABEL and node.get_name():
                out.append(node.get_name())
        return out
    return None


def wait(find):
    for _ in range(100):
        value = find()
        if value:
            return value
        time.sleep(0.1)
    return None


def main(argv):
    if len(argv) == 4 and argv[1] == 'click':
        node = wait(lambda: item(argv[2], argv[3]))
        if node is None:
            return 1
        node.do_action(0)
        return 0
    if len(argv) == 5 and argv[1] == 'checked':
        wanted = argv[4] == 'yes'
        found = wait(lambda: (node := item(argv[2], argv[3])) is not None
                     and node.get_state_set().contains(Atspi.StateType.CHECKED) == wanted)
        return 0 if found else 1
    if len(argv) == 3 and argv[1] == 'items':
        found = wait(lambda: menu(argv[2]))
        if found is None:
            return 1
        for node in items(found):
            print(node.get_name())
        return 0
    if len(argv) == 3 and argv[1] == 'texts':
        found = wait(lambda: texts(argv[2]))
        if found is None:
            return 1
        print('\n'.join(found))
        return 0
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
