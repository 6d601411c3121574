# Prints the accessible tree of the running applications whose name holds argv[1], as JSON:
# [{ "d": depth, "role": role, "name": name, "text": the first 200 characters of its text }], in
# tree order. Run with the system's python (the AT-SPI bindings) on the program's session bus.
import sys, json, pyatspi
def walk(acc, depth, out, maxdepth=60):
    try:
        role = acc.getRoleName(); name = acc.name
    except Exception:
        return
    text = None
    try:
        t = acc.queryText()
        if t.characterCount: text = t.getText(0, min(t.characterCount, 200))
    except Exception:
        pass
    out.append({"d": depth, "role": role, "name": name, "text": text})
    if depth >= maxdepth: return
    try:
        n = acc.childCount
    except Exception:
        return
    for i in range(min(n, 400)):
        try: c = acc.getChildAtIndex(i)
        except Exception: continue
        if c is not None: walk(c, depth + 1, out)
desk = pyatspi.Registry.getDesktop(0)
out = []
for i in range(desk.childCount):
    app = desk.getChildAtIndex(i)
    if app is None: continue
    if sys.argv[1] in (app.name or "").lower():
        walk(app, 0, out)
print(json.dumps(out, ensure_ascii=False))
