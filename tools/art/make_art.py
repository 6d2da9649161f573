#!/usr/bin/env python3
"""Generates the hand-made SVG pictures of the table, profile, vscpu and app
asset folders, plus their sprites.json files.

Only shapes that SDL2_image's built-in SVG renderer understands are used:
rect, circle, ellipse, path, polygon, line, linear/radial gradients,
opacity and strokes.  No text, filters, masks, clip paths or <use>.

Run from anywhere:  python3 tools/art/make_art.py
"""
import json
import math
import os
import re

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ASSETS = os.path.join(ROOT, "assets")

# ---------------------------------------------------------------- palette
FELT = "#17523a"
FELT_LIGHT = "#1f6b4b"
FELT_DARK = "#0c3a27"
GOLD = "#e8b548"
GOLD_RIM = "#fff1c8"
GOLD_LOW = "#c98f26"
GOLD_DEEP = "#a87420"
IVORY = "#fbf8ef"
CREAM = "#f3ecd8"
INK = "#2b2b2b"
BROWN = "#4a3012"
PIP = "#1d1d1d"

DRAW_ACC = ("#3fa36b", "#2e8b57", "#1d6440")    # light, main, dark
BLOCK_ACC = ("#7d97b3", "#5a7694", "#3a5270")
FIVES_ACC = ("#f6a74a", "#e8892c", "#b35f12")


def f(v):
    """Compact number formatting."""
    if isinstance(v, int):
        return str(v)
    s = "%.2f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s == "-0" else s


def svg(w, h, body, defs=""):
    d = "  <defs>\n%s  </defs>\n" % defs if defs else ""
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n%s%s'
            "</svg>\n" % (w, h, w, h, d, body))


def attrs(**kw):
    out = []
    for k, v in kw.items():
        if v is None:
            continue
        k = k.rstrip("_").replace("_", "-")
        out.append('%s="%s"' % (k, f(v) if isinstance(v, (int, float)) else v))
    return " ".join(out)


def rect(x, y, w, h, rx=0, **kw):
    return '  <rect x="%s" y="%s" width="%s" height="%s"%s %s/>\n' % (
        f(x), f(y), f(w), f(h), (' rx="%s"' % f(rx)) if rx else "", attrs(**kw))


def circle(cx, cy, r, **kw):
    return '  <circle cx="%s" cy="%s" r="%s" %s/>\n' % (f(cx), f(cy), f(r), attrs(**kw))


def ellipse(cx, cy, rx, ry, **kw):
    return '  <ellipse cx="%s" cy="%s" rx="%s" ry="%s" %s/>\n' % (f(cx), f(cy), f(rx), f(ry), attrs(**kw))


def path(d, **kw):
    return '  <path d="%s" %s/>\n' % (d, attrs(**kw))


def polygon(pts, **kw):
    return '  <polygon points="%s" %s/>\n' % (" ".join("%s,%s" % (f(x), f(y)) for x, y in pts), attrs(**kw))


def line(x1, y1, x2, y2, **kw):
    return '  <line x1="%s" y1="%s" x2="%s" y2="%s" %s/>\n' % (f(x1), f(y1), f(x2), f(y2), attrs(**kw))


def group(body, transform=None, **kw):
    a = attrs(transform=transform, **kw)
    return "  <g %s>\n%s  </g>\n" % (a, body)


def lingrad(gid, stops, x1=0, y1=0, x2=0, y2=1):
    s = "".join('      <stop offset="%s" stop-color="%s"%s/>\n' % (
        f(o), c, (' stop-opacity="%s"' % f(op)) if op is not None else "")
        for o, c, op in [(t + (None,))[:3] for t in stops])
    # bounding-box coordinates are written as percentages: the game's SVG
    # renderer reads bare numbers as absolute units
    return ('    <linearGradient id="%s" x1="%s%%" y1="%s%%" x2="%s%%" y2="%s%%">\n%s    </linearGradient>\n'
            % (gid, f(x1 * 100), f(y1 * 100), f(x2 * 100), f(y2 * 100), s))


def radgrad(gid, stops, cx=0.5, cy=0.5, r=0.5, units=None):
    s = "".join('      <stop offset="%s" stop-color="%s"%s/>\n' % (
        f(o), c, (' stop-opacity="%s"' % f(op)) if op is not None else "")
        for o, c, op in [(t + (None,))[:3] for t in stops])
    u = ' gradientUnits="%s"' % units if units else ""
    return ('    <radialGradient id="%s" cx="%s%%" cy="%s%%" r="%s%%"%s>\n%s    </radialGradient>\n'
            % (gid, f(cx * 100), f(cy * 100), f(r * 100), u, s))


def star_pts(cx, cy, R, r, n, rot=-90.0):
    pts = []
    for i in range(2 * n):
        a = math.radians(rot + i * 180.0 / n)
        rr = R if i % 2 == 0 else r
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    return pts


def rrect_path(x, y, w, h, r):
    return ("M %s %s H %s A %s %s 0 0 1 %s %s V %s A %s %s 0 0 1 %s %s H %s A %s %s 0 0 1 %s %s V %s "
            "A %s %s 0 0 1 %s %s Z" % tuple(f(v) for v in (
                x + r, y, x + w - r, r, r, x + w, y + r, y + h - r, r, r, x + w - r, y + h, x + r, r, r,
                x, y + h - r, y + r, r, r, x + r, y)))


# ---------------------------------------------------------------- digits
# Skeleton centre-lines of bold rounded glyphs in a 32 x 60 box; they are
# stroked with round caps: first a wide outline stroke, then the fill.
GLYPHS = {
    "0": ("M 0 16 A 16 16 0 0 1 32 16 V 44 A 16 16 0 0 1 0 44 Z", 0, 32),
    "1": ("M 8 13 L 22 1.5 V 60", 8, 22),
    "2": ("M 1.5 15.5 A 14.5 14.5 0 0 1 30.5 15.5 C 30.5 29 18 38 1 60 H 32", 1, 32),
    "3": ("M 3.4 7.8 A 14.5 14.5 0 1 1 16 29.5 A 15.25 15.25 0 1 1 2.8 52.4 M 10 29.5 H 16", 2.5, 31.3),
    "4": ("M 23 60 V 1 L 1 41 H 32", 1, 32),
    "5": ("M 29.5 1 H 6 L 4 27 C 8 24 12 23 16.5 23 C 26 23 32 30.5 32 41.5 C 32 53 25 60 16 60 "
          "C 9.5 60 4 57 1 52", 1, 32),
    "6": ("M 27.5 4.5 C 24 2 20.5 1 17 1 C 6 1 0 12 0 30 V 44 M 0 44 A 16 16 0 1 0 32 44 "
          "A 16 16 0 1 0 0 44", 0, 32),
    "7": ("M 1 1 H 31 Q 17 26 13 60", 1, 31),
    "8": ("M 16 28 A 13.5 13.5 0 1 1 16 1 A 13.5 13.5 0 1 1 16 28 M 16 28 A 16 16 0 1 1 16 60 "
          "A 16 16 0 1 1 16 28", 0, 32),
    "+": ("M 12 17 V 43 M -1 30 H 25", -1, 25),
    "-": ("M 0 30 H 21", 0, 21),
}


def _tokens(d):
    return re.findall(r"[MLHVCQAZ]|-?\d*\.?\d+", d)


def xform_path(d, fx, fy):
    """Apply separable affine maps fx, fy (uniform |scale|) to an absolute path."""
    t = _tokens(d)
    out, i, cmd = [], 0, None
    nargs = {"M": 2, "L": 2, "H": 1, "V": 1, "C": 6, "Q": 4, "A": 7, "Z": 0}
    sc = abs(fx(1.0) - fx(0.0))
    while i < len(t):
        if re.match(r"[A-Z]", t[i]):
            cmd = t[i]
            i += 1
            out.append(cmd)
            if cmd == "Z":
                continue
        n = nargs[cmd]
        a = [float(v) for v in t[i:i + n]]
        i += n
        if cmd in "MLCQ":
            for k in range(0, n, 2):
                out += [f(fx(a[k])), f(fy(a[k + 1]))]
        elif cmd == "H":
            out.append(f(fx(a[0])))
        elif cmd == "V":
            out.append(f(fy(a[0])))
        elif cmd == "A":
            out += [f(a[0] * sc), f(a[1] * sc), f(a[2]), str(int(a[3])), str(int(a[4])),
                    f(fx(a[5])), f(fy(a[6]))]
    return " ".join(out)


# nine is the six turned upside down
GLYPHS["9"] = (xform_path(GLYPHS["6"][0], lambda x: 32 - x, lambda y: 60 - y), 0, 32)

SW = 12.0      # skeleton stroke width, in skeleton units
GAP = 4.0      # extra gap between glyphs, skeleton units


def text_extent(text):
    w = 0.0
    for i, ch in enumerate(text):
        _, x0, x1 = GLYPHS[ch]
        w += x1 - x0
        if i:
            w += SW + GAP
    return w


def draw_text(text, cx, cy, height, fill, outline, ow, shadow=None, max_w=None, sw=SW):
    """Draw `text` centred at (cx, cy); `height` is the full drawn height
    (including outline).  Returns (svg elements, drawn width)."""
    w_sk = text_extent(text)
    s = (height - 2 * ow) / (60.0 + sw)
    if max_w is not None:
        s = min(s, (max_w - 2 * ow) / (w_sk + sw))
    total_w = s * (w_sk + sw)
    x = cx - total_w / 2 + s * sw / 2
    y0 = cy - s * 30.0
    subs = []
    for ch in text:
        d, x0, x1 = GLYPHS[ch]
        ox = x - x0 * s
        subs.append(xform_path(d, lambda v, ox=ox: ox + v * s, lambda v: y0 + v * s))
        x += (x1 - x0 + sw + GAP) * s
    d = " ".join(subs)
    body = ""
    common = 'fill="none" stroke-linecap="round" stroke-linejoin="round"'
    if shadow:
        col, dy, op = shadow
        body += '  <path d="%s" %s stroke="%s" stroke-opacity="%s" stroke-width="%s" transform="translate(0 %s)"/>\n' % (
            d, common, col, f(op), f(s * sw + 2 * ow), f(dy))
    body += '  <path d="%s" %s stroke="%s" stroke-width="%s"/>\n' % (d, common, outline, f(s * sw + 2 * ow))
    body += '  <path d="%s" %s stroke="%s" stroke-width="%s"/>\n' % (d, common, fill, f(s * sw))
    return body, total_w + 2 * ow


# ---------------------------------------------------------------- output
WRITTEN = []


def write(folder, name, text):
    d = os.path.join(ASSETS, folder)
    os.makedirs(d, exist_ok=True)
    p = os.path.join(d, name)
    with open(p, "w", encoding="utf-8") as fh:
        fh.write(text)
    WRITTEN.append(p)


def write_json(folder, sprites):
    lines = ["{"]
    items = list(sprites.items())
    for i, (k, v) in enumerate(items):
        lines.append('  %s: %s%s' % (json.dumps(k), json.dumps(v, ensure_ascii=False),
                                     "," if i < len(items) - 1 else ""))
    lines.append("}")
    write(folder, "sprites.json", "\n".join(lines) + "\n")


# ================================================================= TABLE
def tile_body_defs(prefix):
    return (lingrad(prefix + "Body", [(0, "#fffdf7"), (0.55, "#f7f1e1"), (1, "#e6dcc2")])
            + lingrad(prefix + "Edge", [(0, "#ffffff", 0.0), (1, "#8a7a58", 0.25)]))


def tile_body(prefix, x=3, y=3, w=194, h=94, r=16):
    b = ""
    b += rect(x + 1, y + 2.5, w - 2, h - 1, r, fill="#000000", fill_opacity=0.18)
    b += rect(x, y, w, h, r, fill="url(#%sBody)" % prefix, stroke="#5e5340", stroke_width=2.5)
    b += rect(x + 4, y + 4, w - 8, h - 8, r - 4, fill="none", stroke="url(#%sEdge)" % prefix, stroke_width=3)
    b += rect(x + 14, y + 5, w - 28, 8, 4, fill="#ffffff", fill_opacity=0.75)
    return b


def dominoe_white():
    b = tile_body("t")
    b += rect(97, 15, 6, 70, 3, fill="#3b3326")
    b += rect(103.2, 17, 1.6, 66, 0.8, fill="#ffffff", fill_opacity=0.8)
    return svg(200, 100, b, tile_body_defs("t"))


PIP_D = 26.0
PIP_LAYOUT = {
    0: [],
    1: [(0, 0)],
    2: [(-1, -1), (1, 1)],
    3: [(-1, -1), (0, 0), (1, 1)],
    4: [(-1, -1), (1, -1), (-1, 1), (1, 1)],
    5: [(-1, -1), (1, -1), (0, 0), (-1, 1), (1, 1)],
    6: [(-1, -1), (0, -1), (1, -1), (-1, 1), (0, 1), (1, 1)],
}


def pips(n, cx, cy, d=PIP_D, r=9.5, color=PIP):
    b = ""
    for gx, gy in PIP_LAYOUT[n]:
        x, y = cx + gx * d, cy + gy * d
        b += circle(x, y, r, fill=color)
        b += circle(x - r * 0.3, y - r * 0.32, r * 0.3, fill="#ffffff", fill_opacity=0.22)
    return b


FULL_SET = [(a, b) for a in range(7) for b in range(a, 7)]


def face(a, b):
    body = pips(a, 50, 50) + pips(b, 150, 50)
    if not body:
        # keep one invisible shape so the file is never empty
        body = rect(0, 0, 1, 1, fill="#000000", fill_opacity=0)
    return svg(200, 100, body)


def dominoe_back():
    defs = tile_body_defs("b") + lingrad("bPanel", [(0, "#2a7f59"), (1, "#145036")])
    b = tile_body("b")
    b += rect(13, 12, 174, 76, 10, fill="url(#bPanel)", stroke="#c9a24a", stroke_width=2.5)
    b += rect(18, 17, 164, 66, 7, fill="none", stroke="#e8c36a", stroke_opacity=0.45, stroke_width=1.2)
    # diamond lattice
    for i in range(-1, 8):
        x = 22 + i * 26
        b += path("M %s 50 L %s 24 L %s 50 L %s 76 Z" % (f(x), f(x + 13), f(x + 26), f(x + 13)),
                  fill="none", stroke="#e8c36a", stroke_opacity=0.28, stroke_width=1.5) if 0 <= i < 6 else ""
    # central ornament
    b += polygon([(100, 26), (128, 50), (100, 74), (72, 50)], fill="#e8b548", stroke="#fff1c8", stroke_width=2)
    b += polygon([(100, 35), (117, 50), (100, 65), (83, 50)], fill="#1f6b4b")
    b += circle(100, 50, 5, fill="#fff1c8")
    for x in (48, 152):
        b += polygon([(x, 40), (x + 10, 50), (x, 60), (x - 10, 50)], fill="#e8b548", fill_opacity=0.85)
    b += rect(22, 14, 156, 4, 2, fill="#ffffff", fill_opacity=0.12)
    return svg(200, 100, b, defs)


def ell_grad(gid, stops, cx, cy, rx, ry):
    """Elliptical radial gradient in user space (circle of radius rx
    stretched vertically by ry/rx around its centre)."""
    st = "".join('      <stop offset="%s" stop-color="%s"%s/>\n' % (
        f(o), c, (' stop-opacity="%s"' % f(op)) if op is not None else "")
        for o, c, op in [(t + (None,))[:3] for t in stops])
    return ('    <radialGradient id="%s" gradientUnits="userSpaceOnUse" cx="%s" cy="%s" r="%s" '
            'gradientTransform="translate(%s %s) scale(1 %s) translate(%s %s)">\n%s    </radialGradient>\n'
            % (gid, f(cx), f(cy), f(rx), f(cx), f(cy), f(ry / float(rx)), f(-cx), f(-cy), st))


def felt_base(w, h, gid):
    defs = ell_grad(gid, [(0, "#2a7d57"), (0.45, "#1f6b4b"), (0.85, FELT), (1, "#114430")],
                    540, 860, 640, 1120)
    b = rect(0, 0, w, h, fill="#114430")
    b += '  <rect x="0" y="0" width="%d" height="%d" fill="url(#%s)"/>\n' % (w, h, gid)
    return defs, b


def felt_texture(w, h):
    # faint woven diagonals
    b = ""
    d1, d2 = [], []
    step = 36
    for k in range(-h, w + 1, step):
        d1.append("M %d 0 L %d %d" % (k, k + h, h))
        d2.append("M %d 0 L %d %d" % (k + h, k, h))
    b += path(" ".join(d1), fill="none", stroke="#ffffff", stroke_opacity=0.025, stroke_width=2)
    b += path(" ".join(d2), fill="none", stroke="#000000", stroke_opacity=0.04, stroke_width=2)
    return b


def vignette(w, h, gid):
    defs = ell_grad(gid, [(0, "#000000", 0), (0.62, "#000000", 0), (1, "#000000", 0.32)], 540, 900, 700, 1190)
    return defs, '  <rect x="0" y="0" width="%d" height="%d" fill="url(#%s)"/>\n' % (w, h, gid)


def background():
    w, h = 1080, 1920
    defs, b = felt_base(w, h, "felt")
    b += felt_texture(w, h)
    d2, v = vignette(w, h, "vig")
    defs += d2
    b += v
    b += rect(24, 24, w - 48, h - 48, 40, fill="none", stroke="#ffffff", stroke_opacity=0.07, stroke_width=4)
    b += rect(36, 36, w - 72, h - 72, 32, fill="none", stroke="#000000", stroke_opacity=0.12, stroke_width=3)
    return svg(w, h, b, defs)


def ribbon(w, h, band, tail_dy, tail_w, fold_w, notch, cols, gid, rim_inset=9):
    """Horizontal ribbon: `band` = (x0, y0, x1, y1) front band; tails hang
    `tail_dy` lower and stick out `tail_w` beyond the band."""
    x0, y0, x1, y1 = band
    top, mid, low, tail, tail_dark, fold, rim, sheen_op = cols
    bh = y1 - y0
    ty0, ty1 = y0 + tail_dy, y1 + tail_dy
    defs = lingrad(gid + "B", [(0, top), (0.5, mid), (1, low)])
    defs += lingrad(gid + "T", [(0, tail), (1, tail_dark)])
    lt = [(x0 - tail_w, ty0), (x0 + fold_w, ty0), (x0 + fold_w, ty1), (x0 - tail_w, ty1),
          (x0 - tail_w + notch, (ty0 + ty1) / 2)]
    rt = [(w - x, y) for x, y in lt]
    b = ""
    # shadow
    for pts in (lt, rt):
        b += polygon([(x, y + 8) for x, y in pts], fill="#000000", fill_opacity=0.25)
    b += rect(x0, y0 + 8, x1 - x0, bh, 6, fill="#000000", fill_opacity=0.25)
    for pts in (lt, rt):
        b += polygon(pts, fill="url(#%sT)" % (gid), stroke=rim, stroke_width=4, stroke_linejoin="round")
    # rims on tails
    b += path("M %s %s H %s M %s %s H %s" % (f(x0 - tail_w + 10), f(ty0 + rim_inset), f(x0),
                                             f(x0 - tail_w + 10), f(ty1 - rim_inset), f(x0)),
              fill="none", stroke=rim, stroke_opacity=0.55, stroke_width=2.5)
    b += path("M %s %s H %s M %s %s H %s" % (f(x1), f(ty0 + rim_inset), f(w - x0 + tail_w - 10),
                                             f(x1), f(ty1 - rim_inset), f(w - x0 + tail_w - 10)),
              fill="none", stroke=rim, stroke_opacity=0.55, stroke_width=2.5)
    # folds
    b += polygon([(x0, y1), (x0 + fold_w, y1), (x0 + fold_w, ty1)], fill=fold)
    b += polygon([(x1, y1), (x1 - fold_w, y1), (x1 - fold_w, ty1)], fill=fold)
    # band
    b += rect(x0, y0, x1 - x0, bh, 6, fill="url(#%sB)" % gid, stroke=rim, stroke_width=4)
    b += line(x0 + 8, y0 + rim_inset, x1 - 8, y0 + rim_inset, stroke=rim, stroke_opacity=0.75, stroke_width=2.5)
    b += line(x0 + 8, y1 - rim_inset, x1 - 8, y1 - rim_inset, stroke=rim, stroke_opacity=0.75, stroke_width=2.5)
    b += rect(x0 + 24, y0 + rim_inset + 5, x1 - x0 - 48, bh * 0.16, bh * 0.08, fill="#ffffff",
              fill_opacity=sheen_op)
    return defs, b


GOLD_RIBBON = ("#f8d77f", GOLD, GOLD_LOW, "#e0a93f", "#b98024", "#7d5512", GOLD_RIM, 0.25)
RED_RIBBON = ("#b8404c", "#962b37", "#6e1822", "#8a2631", "#5e1520", "#3d0c13", "#f3e7c4", 0.14)
GREEN_RIBBON = ("#2f8a61", "#22704f", "#155238", "#1d6445", "#11452f", "#08281a", GOLD, 0.14)


def game_your_turn():
    defs, b = ribbon(900, 220, (100, 40, 800, 176), 30, 90, 50, 36, GOLD_RIBBON, "yt")
    for x in (150, 750):
        b += polygon(star_pts(x, 108, 20, 8.5, 5), fill="#fff1c8", stroke="#c98f26", stroke_width=2)
    return svg(900, 220, b, defs)


def fish(cx, cy, s, facing, color, eye):
    """Small fish silhouette, ~100*s long, head towards `facing` (-1 left, 1 right)."""
    def P(x, y):
        return (cx + facing * (50 - x) * s, cy + y * s)

    def pt(x, y):
        px, py = P(x, y)
        return "%s %s" % (f(px), f(py))

    d = ("M %s C %s %s %s C %s %s %s Z" % (pt(0, 0), pt(18, -26), pt(58, -26), pt(76, 0),
                                           pt(58, 26), pt(18, 26), pt(0, 0)))
    d += " M %s L %s L %s L %s Z" % (pt(72, 0), pt(100, -20), pt(92, 0), pt(100, 20))
    b = path(d, fill=color)
    ex, ey = P(16, -5)
    b += circle(ex, ey, 4.5 * s, fill=eye)
    gx0, gy0 = P(30, -14)
    gx1, gy1 = P(30, 14)
    gxm, gym = P(37, 0)
    b += path("M %s %s Q %s %s %s %s" % (f(gx0), f(gy0), f(gxm), f(gym), f(gx1), f(gy1)),
              fill="none", stroke=eye, stroke_width=3 * s, stroke_linecap="round")
    return b


def game_blocked():
    defs, b = ribbon(900, 220, (100, 40, 800, 176), 30, 90, 50, 36, RED_RIBBON, "bg")
    b += fish(185, 110, 0.95, 1, "#f3e7c4", "#7a1d29")
    b += fish(715, 110, 0.95, -1, "#f3e7c4", "#7a1d29")
    return svg(900, 220, b, defs)


def badge_disc(cx, cy, r, gid, c_top, c_bot, rim, defs_list):
    defs_list.append(radgrad(gid, [(0, c_top), (1, c_bot)], cx=0.42, cy=0.35, r=0.7))
    b = circle(cx, cy + 7, r + 3, fill="#000000", fill_opacity=0.28)
    b += circle(cx, cy, r, fill="url(#%s)" % gid, stroke=rim, stroke_width=9)
    b += circle(cx, cy, r - 13, fill="none", stroke=rim, stroke_opacity=0.35, stroke_width=2.5)
    return b


def mini_tile_v(cx, cy, w, h, a, bb, rot=0):
    """Small upright domino with pips a (top) / bb (bottom)."""
    x, y = cx - w / 2, cy - h / 2
    r = w * 0.16
    b = rect(x + 2, y + 4, w, h, r, fill="#000000", fill_opacity=0.25)
    b += rect(x, y, w, h, r, fill="#fbf6e8", stroke="#5e5340", stroke_width=2.5)
    b += rect(x + w * 0.2, cy - 2, w * 0.6, 4, 2, fill="#3b3326")
    d = w * 0.25
    for n, yy in ((a, cy - h / 4), (bb, cy + h / 4)):
        for gx, gy in PIP_LAYOUT[n]:
            # rotate layout so six runs along the long side
            b += circle(cx + gy * d, yy + gx * d, w * 0.085, fill=PIP)
    if rot:
        return group(b, transform="rotate(%s %s %s)" % (f(rot), f(cx), f(cy)))
    return b


def game_block():
    dl = []
    b = badge_disc(130, 126, 112, "gbD", "#c23b48", "#6e1822", "#f3e7c4", dl)
    b += mini_tile_v(130, 126, 64, 118, 5, 2, rot=-12)
    # prohibition ring and slash
    sl = "M 81 77 L 179 175"
    b += circle(130, 126, 70, fill="none", stroke="#fff1c8", stroke_width=26)
    b += path(sl, fill="none", stroke="#fff1c8", stroke_width=26, stroke_linecap="round")
    b += circle(130, 126, 70, fill="none", stroke="#e0303c", stroke_width=16)
    b += path(sl, fill="none", stroke="#e0303c", stroke_width=16, stroke_linecap="round")
    b += path("M 92 82 A 58 58 0 0 1 150 62", fill="none", stroke="#ffffff", stroke_opacity=0.35,
              stroke_width=4, stroke_linecap="round")
    return svg(260, 260, b, "".join(dl))


def add_fives(k):
    val = 5 * (k + 1)
    dl = [radgrad("afS", [(0, "#fff0b0"), (0.6, GOLD), (1, GOLD_LOW)], cx=0.5, cy=0.45, r=0.55),
          radgrad("afD", [(0, "#ffe08a"), (0.7, "#eab14a"), (1, "#cf9430")], cx=0.45, cy=0.35, r=0.7)]
    b = polygon(star_pts(130, 136, 122, 96, 16, -90 + 180 / 16.0), fill="#000000", fill_opacity=0.22)
    b += polygon(star_pts(130, 130, 124, 98, 16), fill="url(#afS)", stroke=GOLD_DEEP, stroke_width=3,
                 stroke_linejoin="round")
    # sunburst rays
    for i in range(16):
        a = math.radians(-90 + i * 22.5)
        b += line(130 + 74 * math.cos(a), 130 + 74 * math.sin(a), 130 + 104 * math.cos(a),
                  130 + 104 * math.sin(a), stroke="#fff6d8", stroke_opacity=0.55, stroke_width=4,
                  stroke_linecap="round")
    b += circle(130, 134, 86, fill="#000000", fill_opacity=0.18)
    b += circle(130, 130, 84, fill="url(#afD)", stroke=GOLD_RIM, stroke_width=6)
    b += ellipse(130, 86, 58, 24, fill="#ffffff", fill_opacity=0.22)
    txt, _ = draw_text("+%d" % val, 130, 132, 92, "#ffffff", BROWN, 5.5, shadow=("#2a1a08", 4, 0.35),
                       max_w=150)
    b += txt
    return svg(260, 260, b, "".join(dl))


def one_marker(sign, fill, outline):
    txt, _ = draw_text(sign + "1", 60, 43, 80, fill, outline, 6, shadow=("#000000", 4, 0.35), max_w=114,
                       sw=14)
    return svg(120, 90, txt)


def boneyard():
    w, h = 1040, 720
    defs = lingrad("byW", [(0, FELT_DARK), (0.12, "#134a33"), (1, FELT)])
    b = rect(14, 22, w - 28, h - 26, 44, fill="#000000", fill_opacity=0.28)
    b += rect(8, 6, w - 16, h - 20, 44, fill="#f8f2e3", stroke="#c9b68a", stroke_width=6)
    b += path("M 52 6 H %d A 44 44 0 0 1 %d 50 V 170 H 8 V 50 A 44 44 0 0 1 52 6 Z" % (w - 52, w - 8),
              fill="#22704f")
    b += rect(30, 16, w - 60, 30, 15, fill="#ffffff", fill_opacity=0.07)
    b += rect(8, 170, w - 16, 6, fill="#c9a24a")
    # recessed well
    wx, wy, ww, wh = 40, 204, w - 80, h - 20 - 204 - 30
    b += rect(wx - 4, wy - 4, ww + 8, wh + 8, 30, fill="#ffffff", fill_opacity=0.8)
    b += rect(wx - 3, wy - 3, ww + 6, wh + 6, 29, fill="#b9a67a")
    b += rect(wx, wy, ww, wh, 26, fill="url(#byW)")
    b += rect(wx, wy + wh - 18, ww, 18, 9, fill="#ffffff", fill_opacity=0.04)
    b += rect(wx + 12, wy + 12, ww - 24, wh - 24, 18, fill="none", stroke="#ffffff", stroke_opacity=0.06,
              stroke_width=2.5)
    b += rect(8, 6, w - 16, h - 20, 44, fill="none", stroke="#b89f6c", stroke_width=6)
    return svg(w, h, b, defs)


def leaf(cx, cy, ang, L, W, fill, stroke):
    a = math.radians(ang)
    dx, dy = math.cos(a), math.sin(a)
    nx, ny = -dy, dx
    p0 = (cx - dx * L / 2, cy - dy * L / 2)
    p1 = (cx + dx * L / 2, cy + dy * L / 2)
    c1 = (cx + nx * W, cy + ny * W)
    c2 = (cx - nx * W, cy - ny * W)
    d = "M %s %s Q %s %s %s %s Q %s %s %s %s Z" % tuple(f(v) for v in (
        p0[0], p0[1], c1[0], c1[1], p1[0], p1[1], c2[0], c2[1], p0[0], p0[1]))
    return path(d, fill=fill, stroke=stroke, stroke_width=1.8, stroke_linejoin="round")


def laurel_branch(p0, pc, p1, n, mirror_w, fill, stroke):
    """Leaves along a quadratic curve; returns svg elements."""
    b = ""
    pts = []
    for i in range(n + 1):
        t = i / float(n)
        x = (1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * pc[0] + t * t * p1[0]
        y = (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * pc[1] + t * t * p1[1]
        tx = 2 * (1 - t) * (pc[0] - p0[0]) + 2 * t * (p1[0] - pc[0])
        ty = 2 * (1 - t) * (pc[1] - p0[1]) + 2 * t * (p1[1] - pc[1])
        pts.append((x, y, math.degrees(math.atan2(ty, tx))))
    b += path("M %s %s Q %s %s %s %s" % tuple(f(v) for v in (p0[0], p0[1], pc[0], pc[1], p1[0], p1[1])),
              fill="none", stroke=stroke, stroke_width=4, stroke_linecap="round")
    for i, (x, y, a) in enumerate(pts[1:], 1):
        L = 44 - 16 * (i / float(n))
        for side in (-1, 1):
            la = a + side * 38
            r = math.radians(la)
            b += leaf(x + math.cos(r) * L * 0.45, y + math.sin(r) * L * 0.45, la, L, L * 0.3, fill, stroke)
    return b


def popup_winner():
    w, h = 700, 260
    defs, rb = ribbon(w, h, (100, 104, 600, 200), 24, 80, 40, 30, GOLD_RIBBON, "pw")
    defs += lingrad("crown", [(0, "#fff0b0"), (0.5, "#f2c55a"), (1, "#c98f26")])
    b = ""
    # laurels framing the crown (behind the ribbon)
    lf, ls = "#e8b548", "#8a5d14"
    b += laurel_branch((176, 150), (150, 46), (268, 16), 7, 0, lf, ls)
    b += laurel_branch((524, 150), (550, 46), (432, 16), 7, 0, lf, ls)
    # crown
    cpts = [(272, 112), (256, 34), (308, 70), (350, 12), (392, 70), (444, 34), (428, 112)]
    b += polygon([(x + 3, y + 6) for x, y in cpts], fill="#000000", fill_opacity=0.25)
    b += polygon(cpts, fill="url(#crown)", stroke="#8a5d14", stroke_width=4, stroke_linejoin="round")
    for x, y in ((256, 34), (350, 12), (444, 34)):
        b += circle(x, y, 9.5, fill="#fff1c8", stroke="#8a5d14", stroke_width=3.5)
    b += rect(274, 86, 152, 20, 5, fill="#c98f26", stroke="#8a5d14", stroke_width=3)
    for x, c in ((310, "#3fa36b"), (350, "#d23a48"), (390, "#3fa36b")):
        b += circle(x, 96, 6.5, fill=c, stroke="#fff1c8", stroke_width=2)
    b += path("M 286 78 L 278 50 L 304 70", fill="none", stroke="#ffffff", stroke_opacity=0.5, stroke_width=4,
              stroke_linecap="round", stroke_linejoin="round")
    b += rb
    for x in (142, 558):
        b += polygon(star_pts(x, 153, 17, 7.5, 5), fill="#fff1c8", stroke="#c98f26", stroke_width=2)
    return svg(w, h, b, defs)


def popup_round_end():
    w, h = 700, 200
    defs, b = ribbon(w, h, (90, 34, 610, 162), 24, 80, 40, 30, GREEN_RIBBON, "re", rim_inset=10)
    for x in (132, 568):
        b += polygon([(x, 82), (x + 14, 98), (x, 114), (x - 14, 98)], fill=GOLD, stroke="#fff1c8",
                     stroke_width=2)
    return svg(w, h, b, defs)


def digit_frame(ch, w, h, fill, outline, ow, shadow_dy, sw=SW):
    margin = 2.0
    hh = h - 2 * margin - shadow_dy
    txt, _ = draw_text(ch, w / 2.0, margin + hh / 2.0, hh, fill, outline, ow,
                       shadow=(outline, shadow_dy, 0.45) if shadow_dy else None, max_w=w - 2 * margin, sw=sw)
    return svg(w, h, txt)


# ================================================================= PROFILE
def ring_holder():
    defs = lingrad("rg", [(0, "#fff0b0"), (0.35, "#f2c55a"), (0.7, GOLD), (1, "#b98024")])
    b = circle(115, 118, 106, fill="none", stroke="#000000", stroke_opacity=0.28, stroke_width=13)
    b += circle(115, 115, 106, fill="none", stroke="url(#rg)", stroke_width=12)
    b += circle(115, 115, 111.2, fill="none", stroke="#fff1c8", stroke_width=1.6)
    b += circle(115, 115, 100.8, fill="none", stroke="#8a5d14", stroke_opacity=0.8, stroke_width=1.6)
    b += path("M 28.2 54.2 A 106 106 0 0 1 96.6 10.6", fill="none", stroke="#ffffff", stroke_opacity=0.55,
              stroke_width=3, stroke_linecap="round")
    return svg(230, 230, b, defs)


def avatar_bg(gid, c_in, c_out):
    defs = radgrad(gid, [(0, c_in), (1, c_out)], cx=0.45, cy=0.38, r=0.65)
    b = circle(100, 100, 100, fill="url(#%s)" % gid)
    return defs, b


def shoulders(color, y1=168, top=120):
    dx = math.sqrt(100 ** 2 - (y1 - 100) ** 2)
    xl, xr = 100 - dx, 100 + dx
    return path("M %s %s C %s %s %s %s 100 %s C %s %s %s %s %s %s A 100 100 0 0 1 %s %s Z" % tuple(
        f(v) for v in (xl, y1, xl + 6, top + 6, 64, top, top, 136, top, xr - 6, top + 6, xr, y1, xl, y1)),
        fill=color)


def avatar1():
    defs, b = avatar_bg("a1", "#cfdae6", "#9fb2c7")
    b += shoulders("#ffffff", 170, 124)
    b += circle(100, 82, 36, fill="#ffffff")
    b += circle(100, 100, 97, fill="none", stroke="#ffffff", stroke_opacity=0.25, stroke_width=4)
    return svg(200, 200, b, defs)


def avatar_cat():
    defs, b = avatar_bg("a2", "#f9c2a6", "#e8876a")
    fur, dark, pink = "#fff6ea", "#4a3012", "#f3a3a0"
    b += polygon([(46, 96), (56, 34), (96, 66)], fill=fur, stroke=fur, stroke_width=8, stroke_linejoin="round")
    b += polygon([(154, 96), (144, 34), (104, 66)], fill=fur, stroke=fur, stroke_width=8, stroke_linejoin="round")
    b += polygon([(58, 78), (62, 48), (84, 66)], fill=pink)
    b += polygon([(142, 78), (138, 48), (116, 66)], fill=pink)
    b += ellipse(100, 116, 62, 52, fill=fur)
    b += ellipse(78, 108, 7, 10, fill=dark)
    b += ellipse(122, 108, 7, 10, fill=dark)
    b += circle(80, 104, 2.5, fill="#ffffff")
    b += circle(124, 104, 2.5, fill="#ffffff")
    b += path("M 93 124 H 107 L 100 132 Z", fill=pink, stroke=pink, stroke_width=3, stroke_linejoin="round")
    b += path("M 100 132 Q 100 142 90 142 M 100 132 Q 100 142 110 142", fill="none", stroke=dark,
              stroke_width=3, stroke_linecap="round")
    b += path("M 70 128 L 36 122 M 70 134 L 38 140 M 130 128 L 164 122 M 130 134 L 162 140", fill="none",
              stroke="#c07a60", stroke_width=2.5, stroke_linecap="round")
    return svg(200, 200, b, defs)


def avatar_bear():
    defs, b = avatar_bg("a3", "#a6dcc0", "#5fae88")
    fur, light, dark = "#9a6a42", "#e0bf98", "#3b2412"
    for x in (56, 144):
        b += circle(x, 62, 24, fill=fur)
        b += circle(x, 62, 12, fill=light)
    b += ellipse(100, 114, 62, 58, fill=fur)
    b += ellipse(100, 136, 30, 24, fill=light)
    b += ellipse(100, 124, 11, 8, fill=dark)
    b += path("M 100 132 V 140 M 90 146 Q 100 152 110 146", fill="none", stroke=dark, stroke_width=3.5,
              stroke_linecap="round")
    b += circle(76, 102, 7, fill=dark)
    b += circle(124, 102, 7, fill=dark)
    b += circle(78, 100, 2.3, fill="#ffffff")
    b += circle(126, 100, 2.3, fill="#ffffff")
    return svg(200, 200, b, defs)


def avatar_fox():
    defs, b = avatar_bg("a4", "#aab9ee", "#6478c8")
    orange, white, dark = "#f08a3c", "#fff8ee", "#3b2412"
    b += polygon([(40, 40), (56, 108), (92, 74)], fill=orange, stroke=orange, stroke_width=6, stroke_linejoin="round")
    b += polygon([(160, 40), (144, 108), (108, 74)], fill=orange, stroke=orange, stroke_width=6, stroke_linejoin="round")
    b += polygon([(50, 56), (60, 92), (80, 74)], fill="#5a2f14")
    b += polygon([(150, 56), (140, 92), (120, 74)], fill="#5a2f14")
    b += path("M 32 96 Q 100 52 168 96 Q 156 150 100 172 Q 44 150 32 96 Z", fill=orange)
    b += path("M 36 104 Q 76 114 100 172 Q 54 154 36 104 Z", fill=white)
    b += path("M 164 104 Q 124 114 100 172 Q 146 154 164 104 Z", fill=white)
    b += ellipse(78, 112, 6, 8.5, fill=dark)
    b += ellipse(122, 112, 6, 8.5, fill=dark)
    b += circle(100, 164, 8, fill=dark)
    return svg(200, 200, b, defs)


def avatar_owl():
    defs, b = avatar_bg("a5", "#fbe08e", "#e9b441")
    brown, belly, dark = "#7a5232", "#c9a070", "#2b1a0c"
    b += polygon([(48, 52), (66, 84), (80, 66)], fill=brown, stroke=brown, stroke_width=6, stroke_linejoin="round")
    b += polygon([(152, 52), (134, 84), (120, 66)], fill=brown, stroke=brown, stroke_width=6, stroke_linejoin="round")
    b += ellipse(100, 122, 62, 68, fill=brown)
    b += ellipse(100, 150, 36, 34, fill=belly)
    for y in (136, 152):
        for x in (86, 100, 114):
            b += path("M %d %d q 5 6 10 0" % (x - 5, y + (6 if x == 100 else 0)), fill="none", stroke=brown,
                      stroke_width=2.5, stroke_linecap="round")
    for x in (76, 124):
        b += circle(x, 100, 24, fill="#fff8ea")
        b += circle(x, 102, 11, fill=dark)
        b += circle(x + 3, 98, 3.5, fill="#ffffff")
    b += path("M 92 116 L 108 116 L 100 132 Z", fill="#f29a2e", stroke="#f29a2e", stroke_width=3,
              stroke_linejoin="round")
    return svg(200, 200, b, defs)


def avatar_girl():
    defs, b = avatar_bg("a6", "#b6e4f3", "#66b6d8")
    skin, hair, shirt, dark = "#ffd9b8", "#6a3f24", "#fff6ea", "#4a3012"
    b += shoulders(shirt, 172, 134)
    b += rect(90, 112, 20, 24, 6, fill=skin)
    b += circle(100, 30, 18, fill=hair)
    b += circle(100, 84, 38, fill=hair)
    b += ellipse(100, 92, 31, 33, fill=skin)
    b += path("M 66 82 Q 72 50 100 50 Q 130 50 134 82 Q 118 66 100 70 Q 82 64 66 82 Z", fill=hair)
    b += circle(88, 94, 4, fill=dark)
    b += circle(112, 94, 4, fill=dark)
    b += path("M 90 108 Q 100 116 110 108", fill="none", stroke=dark, stroke_width=3, stroke_linecap="round")
    b += circle(80, 104, 5, fill="#f5a3a0", fill_opacity=0.6)
    b += circle(120, 104, 5, fill="#f5a3a0", fill_opacity=0.6)
    return svg(200, 200, b, defs)


# ================================================================= VSCPU
def small_back(cx, cy, w, h, rot, acc):
    """A face-down domino lying flat (long side horizontal), with thickness."""
    x, y = cx - w / 2, cy - h / 2
    r = h * 0.22
    b = rect(x + 1, y + 7, w, h, r, fill="#000000", fill_opacity=0.28)
    b += rect(x, y + 5, w, h, r, fill="#cdbf9c", stroke="#5e5340", stroke_width=2)      # side
    b += rect(x, y, w, h, r, fill="#fbf6e8", stroke="#5e5340", stroke_width=2)
    b += rect(x + 5, y + 5, w - 10, h - 10, r * 0.6, fill=acc, stroke="#c9a24a", stroke_width=1.5)
    d = (h - 10) / 2.0 - 2
    b += polygon([(cx, cy - d), (cx + d * 1.2, cy), (cx, cy + d), (cx - d * 1.2, cy)], fill="#e8b548")
    return group(b, transform="rotate(%s %s %s)" % (f(rot), f(cx), f(cy)))


def padlock(cx, cy, s, body="#e8b548", shade="#a87420", rim="#5a3a12"):
    b = path("M %s %s V %s A %s %s 0 0 1 %s %s V %s" % tuple(f(v) for v in (
        cx - 14 * s, cy, cy - 12 * s, 14 * s, 14 * s, cx + 14 * s, cy - 12 * s, cy)),
        fill="none", stroke=rim, stroke_width=11 * s, stroke_linecap="round")
    b += path("M %s %s V %s A %s %s 0 0 1 %s %s V %s" % tuple(f(v) for v in (
        cx - 14 * s, cy, cy - 12 * s, 14 * s, 14 * s, cx + 14 * s, cy - 12 * s, cy)),
        fill="none", stroke="#d9dde2", stroke_width=6 * s, stroke_linecap="round")
    b += rect(cx - 24 * s, cy - 4 * s, 48 * s, 38 * s, 8 * s, fill=body, stroke=rim, stroke_width=3 * s)
    b += rect(cx - 24 * s, cy + 18 * s, 48 * s, 16 * s, 8 * s, fill=shade, fill_opacity=0.5)
    b += circle(cx, cy + 11 * s, 5.5 * s, fill=rim)
    b += rect(cx - 2.5 * s, cy + 12 * s, 5 * s, 12 * s, 2.5 * s, fill=rim)
    return b


def rules_card(kind):
    light, main, dark = {"draw": DRAW_ACC, "block": BLOCK_ACC, "fives": FIVES_ACC}[kind]
    w, h = 640, 300
    defs = lingrad("rc", [(0, "#fffdf6"), (1, CREAM)])
    defs += lingrad("rp", [(0, light), (1, dark)])
    b = rect(12, 16, w - 24, h - 22, 38, fill="#000000", fill_opacity=0.28)
    b += rect(8, 6, w - 16, h - 20, 38, fill="url(#rc)", stroke=GOLD, stroke_width=6)
    b += rect(20, 18, w - 40, h - 44, 28, fill="none", stroke=GOLD_LOW, stroke_opacity=0.35, stroke_width=2)
    # icon plate
    px, py, ps = 34, 46, 188
    b += rect(px + 2, py + 7, ps, ps, 34, fill="#000000", fill_opacity=0.22)
    b += rect(px, py, ps, ps, 34, fill="url(#rp)", stroke=GOLD_RIM, stroke_width=5)
    b += rect(px + 16, py + 10, ps - 32, 24, 12, fill="#ffffff", fill_opacity=0.18)
    cx, cy = px + ps / 2.0, py + ps / 2.0
    if kind == "draw":
        acc = "#134a33"
        tw, th = 66, 35
        for dx, dy, rot in ((-50, 44, -6), (16, 50, 4), (58, 34, 14), (-30, 8, 8), (34, 4, -10),
                            (-46, -30, -16), (4, -28, 3), (0, -62, -8)):
            b += small_back(cx + dx * 0.95, cy + dy, tw, th, rot, acc)
    elif kind == "block":
        tw, th = 50, 26
        for row in range(4):
            n = 3 if row % 2 == 0 else 2
            off = 0 if row % 2 == 0 else tw / 2 + 2
            for i in range(n):
                x = cx - 1.5 * (tw + 4) + off + i * (tw + 4)
                y = cy - 60 + row * (th + 4)
                b += rect(x + 1.5, y + 3, tw, th, 6, fill="#000000", fill_opacity=0.25)
                b += rect(x, y, tw, th, 6, fill="#fbf6e8", stroke="#3b3326", stroke_width=2)
                b += rect(x + tw / 2 - 1.2, y + 5, 2.4, th - 10, 1.2, fill="#3b3326")
                k = row * 3 + i
                for n, hx in (((k * 2) % 3 + 1, x + tw / 4), ((k + 1) % 3 + 1, x + 3 * tw / 4)):
                    for gx, gy in PIP_LAYOUT[n]:
                        b += circle(hx + gx * 6.5, y + th / 2 + gy * 6.5, 2.4, fill=PIP)
        # half tiles at row ends to finish the wall
        b += padlock(cx + 44, cy + 50, 1.05)
    else:
        b += polygon(star_pts(cx, cy + 6, 86, 40, 5), fill="#000000", fill_opacity=0.22)
        b += polygon(star_pts(cx, cy, 86, 40, 5), fill="#ffd966", stroke=GOLD_RIM, stroke_width=5,
                     stroke_linejoin="round")
        b += polygon(star_pts(cx, cy, 86, 40, 5), fill="none", stroke="#a85a12", stroke_width=2,
                     stroke_linejoin="round")
        txt, _ = draw_text("5", cx, cy + 8, 76, "#ffffff", "#7a3f0a", 5, shadow=("#3d1f05", 3, 0.35))
        b += txt
    # accent corner dots on the text side
    b += rect(256, 250, 350, 6, 3, fill=main, fill_opacity=0.35)
    return svg(w, h, b, defs)


def level_button(kind, opened):
    light, main, dark = {"draw": DRAW_ACC, "block": BLOCK_ACC, "fives": FIVES_ACC}[kind]
    if not opened:
        light, main, dark = "#c3c6c9", "#a2a6ab", "#73787e"
    w, h = 260, 220
    defs = lingrad("lb", [(0, light), (1, main)])
    rim = GOLD_RIM if opened else "#e4e6e8"
    b = rect(12, 20, w - 24, h - 26, 36, fill="#000000", fill_opacity=0.28)
    b += rect(10, 10, w - 20, h - 22, 36, fill=dark)                       # bevel side
    b += rect(10, 6, w - 20, h - 30, 36, fill="url(#lb)", stroke=rim, stroke_width=5)
    b += rect(28, 16, w - 56, 26, 13, fill="#ffffff", fill_opacity=0.25 if opened else 0.18)
    b += rect(24, 150, w - 48, 26, 13, fill=dark, fill_opacity=0.18)
    # corner pips: a hint of a domino
    pc = "#ffffff" if opened else "#eceeef"
    for x, y in ((40, 40), (220, 156)):
        b += circle(x, y, 7, fill=pc, fill_opacity=0.55 if opened else 0.4)
    if not opened:
        b += circle(206, 152, 32, fill="#5b6066", stroke="#e4e6e8", stroke_width=4)
        b += padlock(206, 150, 0.78, body="#c9ccd0", shade="#7b8087", rim="#3c4046")
    return svg(w, h, b, defs)


def vs_star():
    defs = lingrad("vs", [(0, "#fff3b8"), (0.5, "#f5c94e"), (1, "#d39a28")])
    b = polygon(star_pts(40, 44, 36, 16, 5), fill="#000000", fill_opacity=0.25)
    b += polygon(star_pts(40, 41, 36, 16, 5), fill="url(#vs)", stroke="#8a5d14", stroke_width=3,
                 stroke_linejoin="round")
    b += polygon(star_pts(40, 41, 25, 11, 5), fill="none", stroke="#fff6d8", stroke_opacity=0.6,
                 stroke_width=2, stroke_linejoin="round")
    b += circle(33, 30, 4, fill="#ffffff", fill_opacity=0.6)
    return svg(80, 80, b, defs)


# ================================================================= APP
def gold_disc(size, r):
    c = size / 2.0
    b = circle(c, c + 6, r + 1, fill="#000000", fill_opacity=0.28)
    b += circle(c, c, r, fill=GOLD, stroke=GOLD_RIM, stroke_width=5)
    b += path("M %s %s A %s %s 0 0 0 %s %s Z" % tuple(f(v) for v in (
        c - r + 8, c + 6, r - 8, r - 8, c + r - 8, c + 6)), fill=GOLD_LOW, fill_opacity=0.55)
    b += ellipse(c, c - r * 0.52, r * 0.62, r * 0.26, fill="#ffffff", fill_opacity=0.25)
    return b


def room_back():
    b = gold_disc(150, 64)
    b += path("M 104 75 H 52 M 76 50 L 50 75 L 76 100", fill="none", stroke=BROWN, stroke_width=16,
              stroke_linecap="round", stroke_linejoin="round")
    return svg(150, 150, b)


def sound_icon(on):
    b = gold_disc(150, 64)
    b += path("M 36 62 H 52 L 76 42 V 108 L 52 88 H 36 Z", fill=BROWN, stroke=BROWN, stroke_width=6,
              stroke_linejoin="round")
    if on:
        b += path("M 90 60 Q 100 75 90 90 M 102 48 Q 122 75 102 102", fill="none", stroke=BROWN,
                  stroke_width=9, stroke_linecap="round")
    else:
        b += path("M 92 60 L 118 90 M 118 60 L 92 90", fill="none", stroke="#b3261e", stroke_width=10,
                  stroke_linecap="round")
    return svg(150, 150, b)


def menu_button():
    w, h = 760, 190
    b = rect(6, 20, w - 12, 164, 82, fill="#000000", fill_opacity=0.28)
    b += rect(6, 6, w - 12, 168, 84, fill=GOLD, stroke=GOLD_RIM, stroke_width=6)
    b += rect(16, 92, w - 32, 74, 37, fill=GOLD_LOW, fill_opacity=0.55)
    b += rect(60, 18, w - 120, 40, 20, fill="#ffffff", fill_opacity=0.22)
    return svg(w, h, b)


def icon_disc(col_l, col_d, gid):
    defs = radgrad(gid, [(0, col_l), (1, col_d)], cx=0.45, cy=0.35, r=0.7)
    b = circle(70, 75, 64, fill="#000000", fill_opacity=0.25)
    b += circle(70, 70, 62, fill="url(#%s)" % gid, stroke=GOLD_RIM, stroke_width=5)
    b += ellipse(70, 38, 38, 16, fill="#ffffff", fill_opacity=0.16)
    return defs, b


def menu_icon(k):
    if k == 0:
        defs, b = icon_disc("#6f8fb4", "#34506f", "mi")
        b += line(70, 38, 70, 26, stroke=IVORY, stroke_width=5, stroke_linecap="round")
        b += circle(70, 24, 7, fill="#ff7a5c", stroke=IVORY, stroke_width=3)
        b += rect(28, 60, 10, 26, 5, fill=IVORY)
        b += rect(102, 60, 10, 26, 5, fill=IVORY)
        b += rect(36, 38, 68, 62, 16, fill=IVORY, stroke="#20344a", stroke_width=3)
        b += rect(44, 46, 52, 36, 10, fill="#20344a")
        b += circle(58, 62, 7, fill="#6fe07f")
        b += circle(82, 62, 7, fill="#6fe07f")
        b += rect(56, 88, 28, 5, 2.5, fill="#20344a")
        b += rect(50, 100, 40, 12, 4, fill=IVORY, stroke="#20344a", stroke_width=3)
    elif k == 1:
        defs, b = icon_disc("#3fb0c4", "#16606f", "mi")
        b += circle(70, 70, 40, fill="#2a8fa3", stroke=IVORY, stroke_width=5)
        b += path("M 46 48 Q 58 44 62 54 Q 58 64 48 64 Q 40 60 46 48 Z M 74 74 Q 88 70 96 80 Q 92 98 80 102 "
                  "Q 72 92 74 74 Z M 80 40 Q 92 42 98 54 Q 88 56 80 50 Z", fill="#7fd48f")
        b += ellipse(70, 70, 18, 40, fill="none", stroke=IVORY, stroke_width=3.5)
        b += path("M 30 70 H 110 M 36 50 Q 70 58 104 50 M 36 90 Q 70 82 104 90", fill="none", stroke=IVORY,
                  stroke_width=3.5)
        b += circle(70, 70, 40, fill="none", stroke=IVORY, stroke_width=5)
    else:
        defs, b = icon_disc("#2f8a61", "#124a32", "mi")
        defs += lingrad("cup", [(0, "#fff0b0"), (0.5, "#f2c55a"), (1, "#c98f26")], x2=1, y2=0)
        b += path("M 46 46 C 26 46 26 72 52 76 M 94 46 C 114 46 114 72 88 76", fill="none", stroke="#f2c55a",
                  stroke_width=7, stroke_linecap="round")
        b += path("M 44 34 H 96 V 52 C 96 72 86 84 70 86 C 54 84 44 72 44 52 Z", fill="url(#cup)",
                  stroke="#8a5d14", stroke_width=3, stroke_linejoin="round")
        b += rect(64, 84, 12, 14, fill="#d9a23a", stroke="#8a5d14", stroke_width=2.5)
        b += rect(50, 96, 40, 14, 4, fill="url(#cup)", stroke="#8a5d14", stroke_width=3)
        b += polygon(star_pts(70, 56, 12, 5, 5), fill="#fff6d8")
        b += rect(51, 38, 8, 30, 4, fill="#ffffff", fill_opacity=0.35)
    return svg(140, 140, b, defs)


def lettering_tile(cx, cy, rot, a, bb):
    return mini_tile_v(cx, cy, 58, 110, a, bb, rot)


def lettering():
    w, h = 900, 300
    defs = lingrad("lp", [(0, "#1f6b4b"), (0.5, FELT), (1, FELT_DARK)])
    defs += lingrad("lg", [(0, "#fff0b0"), (0.5, GOLD), (1, GOLD_LOW)])
    notch = 26

    def plaque(x0, y0, x1, y1, n):
        return ("M %s %s H %s A %s %s 0 0 0 %s %s V %s A %s %s 0 0 0 %s %s H %s A %s %s 0 0 0 %s %s V %s "
                "A %s %s 0 0 0 %s %s Z" % tuple(f(v) for v in (
                    x0 + n, y0, x1 - n, n, n, x1, y0 + n, y1 - n, n, n, x1 - n, y1, x0 + n, n, n, x0, y1 - n,
                    y0 + n, n, n, x0 + n, y0)))
    b = path(plaque(40, 40, 860, 276, notch), fill="#000000", fill_opacity=0.3)
    b += path(plaque(40, 28, 860, 264, notch), fill="url(#lp)", stroke="url(#lg)", stroke_width=10)
    b += path(plaque(58, 46, 842, 246, notch - 6), fill="none", stroke=GOLD, stroke_width=3)
    b += path(plaque(66, 54, 834, 238, notch - 8), fill="none", stroke=GOLD_RIM, stroke_opacity=0.25,
              stroke_width=1.5)
    b += rect(90, 62, 720, 30, 15, fill="#ffffff", fill_opacity=0.05)
    # small gold diamonds at mid top / bottom
    for y in (28, 264):
        b += polygon([(450, y - 13), (466, y), (450, y + 13), (434, y)], fill=GOLD, stroke=GOLD_RIM, stroke_width=2.5)
    for x in (180, 720):
        for y in (28, 264):
            b += circle(x, y, 5, fill=GOLD_RIM)
    # dominoes as ornaments at the sides
    b += lettering_tile(112, 146, -14, 6, 6)
    b += lettering_tile(788, 146, 14, 5, 3)
    return svg(w, h, b, defs)


def menu_background():
    w, h = 1080, 1920
    defs, b = felt_base(w, h, "felt")
    b += felt_texture(w, h)
    tiles = [(170, 260, -24, 1.5), (900, 420, 18, 1.25), (120, 980, 12, 1.1), (960, 1180, -30, 1.6),
             (300, 1640, 34, 1.35), (820, 1760, -10, 1.0), (560, 620, 70, 0.9), (600, 1380, -62, 1.05)]
    for cx, cy, rot, s in tiles:
        tw, th = 200 * s, 100 * s
        x, y = cx - tw / 2, cy - th / 2
        g = rect(x, y, tw, th, 16 * s, fill="#ffffff", fill_opacity=0.05, stroke="#ffffff", stroke_opacity=0.07,
                 stroke_width=4)
        g += rect(cx - 3 * s, y + 14 * s, 6 * s, th - 28 * s, 3 * s, fill="#000000", fill_opacity=0.10)
        a, bb = [(6, 3), (2, 5), (4, 4), (1, 6), (5, 5), (3, 0), (6, 2), (4, 1)][tiles.index((cx, cy, rot, s))]
        for n, hx in ((a, cx - tw / 4), (bb, cx + tw / 4)):
            for gx, gy in PIP_LAYOUT[n]:
                g += circle(hx + gx * 26 * s, cy + gy * 26 * s, 9.5 * s, fill="#000000", fill_opacity=0.12)
        b += group(g, transform="rotate(%s %s %s)" % (f(rot), f(cx), f(cy)))
    d2, v = vignette(w, h, "vig")
    defs += d2
    b += v
    b += rect(24, 24, w - 48, h - 48, 40, fill="none", stroke="#ffffff", stroke_opacity=0.07, stroke_width=4)
    return svg(w, h, b, defs)


# ================================================================= main
def main():
    # ---- table
    write("table", "Dominoe_white.svg", dominoe_white())
    face_files = []
    for a, bb in FULL_SET:
        name = "face_%d%d.svg" % (a, bb)
        write("table", name, face(a, bb))
        face_files.append(name)
    write("table", "Dominoe_back.svg", dominoe_back())
    write("table", "background.svg", background())
    write("table", "Game_yourTurn.svg", game_your_turn())
    write("table", "Game_blockedGame.svg", game_blocked())
    write("table", "Game_block.svg", game_block())
    five_files = []
    for k in range(12):
        name = "fives_%02d.svg" % (5 * (k + 1))
        write("table", name, add_fives(k))
        five_files.append(name)
    write("table", "Game_onePlus.svg", one_marker("+", "#6fe07f", "#123322"))
    write("table", "Game_oneMinus.svg", one_marker("-", "#ff7a5c", "#4a140a"))
    write("table", "Game_boneyard.svg", boneyard())
    write("table", "Popup_winner.svg", popup_winner())
    write("table", "Popup_RoundEnd.svg", popup_round_end())
    num_files = []
    for d in range(10):
        name = "number_%d.svg" % d
        write("table", name, digit_frame(str(d), 60, 90, "#ffffff", "#1b2a22", 4, 3))
        num_files.append(name)
    write_json("table", {
        "Dominoe_white": {"file": "Dominoe_white.svg", "origin": "center"},
        "Dominoe_points_black": {"files": face_files, "origin": "center"},
        "Dominoe_back": {"file": "Dominoe_back.svg", "origin": "center"},
        "background": {"file": "background.svg", "origin": [0, 0]},
        "Game_yourTurn": {"file": "Game_yourTurn.svg", "origin": "center"},
        "Game_blockedGame": {"file": "Game_blockedGame.svg", "origin": "center"},
        "Game_block": {"file": "Game_block.svg", "origin": "center"},
        "Game_addFives": {"files": five_files, "origin": "center"},
        "Game_onePlus": {"file": "Game_onePlus.svg", "origin": "center"},
        "Game_oneMinus": {"file": "Game_oneMinus.svg", "origin": "center"},
        "Game_boneyard": {"file": "Game_boneyard.svg", "origin": "center"},
        "Popup_winner": {"file": "Popup_winner.svg", "origin": "center"},
        "Popup_RoundEnd": {"file": "Popup_RoundEnd.svg", "origin": "center"},
        "Spr_number_game": {"files": num_files, "origin": [0, 0]},
    })

    # ---- profile
    write("profile", "profileRing_holder.svg", ring_holder())
    avatars = [avatar1, avatar_cat, avatar_bear, avatar_fox, avatar_owl, avatar_girl]
    prof = {"profileRing_holder": {"file": "profileRing_holder.svg", "origin": "center"}}
    for i, fn in enumerate(avatars, 1):
        write("profile", "Spr_profile_%d.svg" % i, fn())
        prof["Spr_profile_%d" % i] = {"file": "Spr_profile_%d.svg" % i, "origin": "center"}
    write_json("profile", prof)

    # ---- vscpu
    vs = {}
    rules = []
    for kind in ("draw", "block", "fives"):
        n = "rules_%s.svg" % kind
        write("vscpu", n, rules_card(kind))
        rules.append(n)
    vs["rules_button"] = {"files": rules, "origin": "center"}
    digit_style = {"draw": ("#fbf8ef", "#17573a"), "block": ("#fbf8ef", "#2c3e55"),
                   "fives": ("#ffd05a", "#5a3510")}
    for kind in ("draw", "block", "fives"):
        files = []
        for st in (0, 1):
            n = "level_%s_%s.svg" % (kind, "open" if st else "locked")
            write("vscpu", n, level_button(kind, bool(st)))
            files.append(n)
        vs["vsCPU_level_%s" % kind] = {"files": files, "origin": "center"}
    for kind in ("draw", "block", "fives"):
        files = []
        fill, out = digit_style[kind]
        for d in range(10):
            n = "digit_%s_%d.svg" % (kind, d)
            write("vscpu", n, digit_frame(str(d), 64, 96, fill, out, 4.5, 3))
            files.append(n)
        vs["vsCPU_digits_%s" % kind] = {"files": files, "origin": [0, 0]}
    write("vscpu", "vsCPU_star.svg", vs_star())
    vs["vsCPU_star"] = {"file": "vsCPU_star.svg", "origin": "center"}
    write_json("vscpu", vs)

    # ---- app
    write("app", "RoomBack.svg", room_back())
    write("app", "sound_off.svg", sound_icon(False))
    write("app", "sound_on.svg", sound_icon(True))
    write("app", "Menu_button.svg", menu_button())
    icons = []
    for k, nm in enumerate(("cpu", "online", "leaders")):
        n = "menu_icon_%s.svg" % nm
        write("app", n, menu_icon(k))
        icons.append(n)
    write("app", "Dominoes_Lettering.svg", lettering())
    write("app", "menu_background.svg", menu_background())
    write_json("app", {
        "RoomBack": {"file": "RoomBack.svg", "origin": "center"},
        "sound_gui": {"files": ["sound_off.svg", "sound_on.svg"], "origin": "center"},
        "Menu_button": {"file": "Menu_button.svg", "origin": "center"},
        "Menu_icon": {"files": icons, "origin": "center"},
        "Dominoes_Lettering": {"file": "Dominoes_Lettering.svg", "origin": "center"},
        "menu_background": {"file": "menu_background.svg", "origin": [0, 0]},
    })
    print("wrote %d files" % len(WRITTEN))


if __name__ == "__main__":
    main()
