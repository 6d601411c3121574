# Acts on the accessible controls of a running application, as a screen reader user would:
#   atspi_do.py APP STEP...
# where each STEP is "in:ROLE:NAME" (the later steps search inside that control, a dialog say),
# "press:ROLE:NAME" (the control's default action: a button pressed, a radio
# button chosen), "click:ROLE:NAME" (a click of the pointer, through the X server, at the middle of
# the control: a list's entry chosen) or "type:ROLE:NAME:TEXT" (the text of an editable field set). A control is found
# by role and name anywhere in the application whose name holds APP, waiting up to 5 s for it to
# appear. Exits 1 naming the first control it cannot find.
import subprocess, sys, time, pyatspi

def find(acc, role, name, depth=0):
    try:
        # a window closed a moment ago may linger in the tree: only what shows counts
        if (acc.getRoleName() == role and (acc.name or "") == name
                and (role != "dialog" or acc.getState().contains(pyatspi.STATE_SHOWING))):
            return acc
        n = acc.childCount
    except Exception:
        return None
    if depth > 60:
        return None
    for i in range(min(n, 500)):
        try:
            c = acc.getChildAtIndex(i)
        except Exception:
            continue
        if c is not None:
            hit = find(c, role, name, depth + 1)
            if hit is not None:
                return hit
    return None

def app_named(part):
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        a = desk.getChildAtIndex(i)
        if a is not None and part in (a.name or "").lower():
            return a
    return None

app = app_named(sys.argv[1])
if app is None:
    print("no application " + sys.argv[1]); sys.exit(1)
root = app
for step in sys.argv[2:]:
    # a name may hold a colon ("Pages:"); only a typed text follows one more
    kind = step.split(":", 1)[0]
    kind, role, name, *rest = step.split(":", 3) if kind == "type" else step.split(":", 2)
    target = None
    for _ in range(50):
        target = find(root, role, name)
        if target is not None:
            break
        time.sleep(0.1)
    if target is None:
        print("not found: " + step); sys.exit(1)
    if kind == "in":
        root = target
    elif kind == "press":
        target.queryAction().doAction(0)
    elif kind == "click":
        box = target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2), "click", "1"], check=True)
    elif kind == "type":
        target.queryEditableText().setTextContents(rest[0] if rest else "")
print("done")
