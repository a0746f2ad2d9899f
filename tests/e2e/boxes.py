"""The message boxes a program shows, read through the accessibility
interface (AT-SPI) as a screen reader reads them.

  boxes.py PID             one line per box shown: KIND, TEXT, BUTTONS (tabs between)
  boxes.py PID LABEL       the screen centre "X Y" of the shown box's button LABEL

KIND is error (an icon and one button), confirmation (two buttons), choice
(more) or message (no icon, one button). Exit code 1 when no box (or no such button) is shown.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def descendants(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def boxes(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is None or application.get_process_id() != pid:
            continue
        for j in range(application.get_child_count()):
            window = application.get_child_at_index(j)
            if window is not None and window.get_role() == Atspi.Role.ALERT and showing(window):
                yield window


def describe(box):
    parts = [node for node in descendants(box) if showing(node)]
    buttons = [node.get_name() for node in parts if node.get_role() == Atspi.Role.PUSH_BUTTON]
    # A text of several lines is read as one, so that a box is one line.
    texts = [" ".join(node.get_name().split("\n")) for node in parts if node.get_role() == Atspi.Role.LABEL and node.get_name()]
    icon = any(node.get_role() in (Atspi.Role.IMAGE, Atspi.Role.ICON) for node in parts)
    kind = "choice" if len(buttons) > 2 else "confirmation" if len(buttons) == 2 else "error" if icon else "message"
    return kind, " ".join(texts), " ".join(buttons), parts


def main():
    pid = int(sys.argv[1])
    found = [describe(box) for box in boxes(pid)]
    if len(sys.argv) == 2:
        for kind, text, buttons, _ in found:
            print(f"{kind}\t{text}\t{buttons}")
        return 0 if found else 1
    for _, _, _, parts in found:
        for node in parts:
            if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == sys.argv[2]:
                extents = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
                print(extents.x + extents.width // 2, extents.y + extents.height // 2)
                return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
