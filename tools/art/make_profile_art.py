#!/usr/bin/env python3
"""Draws the profile section's pictures into assets/profile/.

Round gold buttons with a dark brown glyph (the menu's sound switch is the
model), the picture's frame, its edit badge and the age popup's medallion and
arrow. Only shapes: the SVG loader draws no <text>, so every sign is a path.
Run from the repository's root: python3 tools/art/make_profile_art.py
"""
import math
import os

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "assets", "profile")
INK = "#4a3012"
GOLD_GRAD = """<linearGradient id="g" x1="0%" y1="0%" x2="0%" y2="100%">
      <stop offset="0" stop-color="#f6d27a"/>
      <stop offset="0.55" stop-color="#e8b548"/>
      <stop offset="1" stop-color="#c98f26"/>
    </linearGradient>"""


def svg(w, h, body, defs=""):
    d = f"\n  <defs>\n    {defs}\n  </defs>" if defs else ""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">{d}\n{body}\n</svg>\n')


def round_button(glyph):
    """150 x 150: a gold disc with a cream rim, a soft shadow and the glyph."""
    body = f"""  <circle cx="75" cy="81" r="65" fill="#000000" fill-opacity="0.28"/>
  <circle cx="75" cy="75" r="64" fill="url(#g)" stroke="#fff1c8" stroke-width="5"/>
  <path d="M 19 81 A 56 56 0 0 0 131 81 Z" fill="#c98f26" fill-opacity="0.45"/>
  <ellipse cx="75" cy="41.7" rx="39.7" ry="16.6" fill="#ffffff" fill-opacity="0.25"/>
{glyph}"""
    return svg(150, 150, body, GOLD_GRAD)


def gear():
    teeth, r_out, r_in, cx, cy = 8, 42, 33, 75, 75
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4) - math.pi / 2
        r = r_out if i % 4 in (1, 2) else r_in
        pts.append(f"{cx + r * math.cos(a):.2f},{cy + r * math.sin(a):.2f}")
    return (f'  <polygon points="{" ".join(pts)}" fill="{INK}" stroke="{INK}" stroke-width="4" '
            f'stroke-linejoin="round"/>\n'
            f'  <circle cx="75" cy="75" r="14" fill="#e8b548"/>')


def help_sign():
    # A play triangle in a dark disc: the help is a video.
    return (f'  <circle cx="75" cy="75" r="38" fill="{INK}"/>\n'
            f'  <path d="M 64 55 L 98 75 L 64 95 Z" fill="#f6d27a" stroke="#f6d27a" '
            f'stroke-width="6" stroke-linejoin="round"/>')


def share():
    return (f'  <path d="M 52 75 L 96 50 M 52 75 L 96 100" fill="none" stroke="{INK}" '
            f'stroke-width="9" stroke-linecap="round"/>\n'
            f'  <circle cx="50" cy="75" r="15" fill="{INK}"/>\n'
            f'  <circle cx="98" cy="48" r="15" fill="{INK}"/>\n'
            f'  <circle cx="98" cy="102" r="15" fill="{INK}"/>')


def facebook():
    # The social page's lower-case f, drawn as a path.
    return (f'  <path d="M 82 112 V 80 H 96 L 98 66 H 82 V 58 C 82 53 84 51 89 51 H 98 V 38 '
            f'C 95 37.5 90 37 85 37 C 73 37 66 44 66 56 V 66 H 53 V 80 H 66 V 112 Z" '
            f'fill="{INK}"/>')


def email():
    return (f'  <rect x="38" y="50" width="74" height="52" rx="7" fill="{INK}"/>\n'
            f'  <path d="M 44 57 L 75 81 L 106 57" fill="none" stroke="#e8b548" '
            f'stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>')


def statistics():
    bars = [(42, 82, 20), (65, 58, 44), (88, 70, 32)]
    out = [f'  <rect x="{x}" y="{y}" width="20" height="{h}" rx="4" fill="{INK}"/>'
           for x, y, h in bars]
    out.append(f'  <rect x="36" y="104" width="78" height="6" rx="3" fill="{INK}"/>')
    return "\n".join(out)


def pencil(cx, cy, size, colour, tip="#f6d27a"):
    """A pencil leaning right, centred on (cx, cy), about SIZE long."""
    s = size / 100.0
    def p(x, y):
        # Turned 45 degrees about the centre.
        a = math.radians(-45)
        return (f"{cx + s * (x * math.cos(a) - y * math.sin(a)):.2f},"
                f"{cy + s * (x * math.sin(a) + y * math.cos(a)):.2f}")
    body = " ".join(p(x, y) for x, y in [(-34, -11), (30, -11), (30, 11), (-34, 11)])
    point = " ".join(p(x, y) for x, y in [(-34, -11), (-52, 0), (-34, 11)])
    cap = " ".join(p(x, y) for x, y in [(30, -11), (44, -11), (44, 11), (30, 11)])
    return (f'  <polygon points="{body}" fill="{colour}"/>\n'
            f'  <polygon points="{point}" fill="{tip}"/>\n'
            f'  <polygon points="{cap}" fill="{colour}" fill-opacity="0.7"/>')


def edit_badge():
    """120 x 120: the picture's edit badge (drawn at half size)."""
    body = f"""  <circle cx="60" cy="64" r="54" fill="#000000" fill-opacity="0.3"/>
  <circle cx="60" cy="60" r="52" fill="url(#g)" stroke="#fff1c8" stroke-width="6"/>
{pencil(60, 60, 80, INK, "#fff1c8")}"""
    return svg(120, 120, body, GOLD_GRAD)


def name_pencil():
    """64 x 64: the pencil beside the name."""
    body = f"""  <circle cx="32" cy="32" r="28" fill="#ffffff" fill-opacity="0.16" stroke="#fff1c8" stroke-opacity="0.7" stroke-width="3"/>
{pencil(32, 32, 40, "#fff1c8", "#f6d27a")}"""
    return svg(64, 64, body)


def frame():
    """200 x 200: the gold ring over the player's picture."""
    defs = """<linearGradient id="rg" x1="0%" y1="0%" x2="0%" y2="100%">
      <stop offset="0" stop-color="#fff0b0"/>
      <stop offset="0.35" stop-color="#f2c55a"/>
      <stop offset="0.7" stop-color="#e8b548"/>
      <stop offset="1" stop-color="#b98024"/>
    </linearGradient>"""
    body = """  <circle cx="100" cy="100" r="93" fill="none" stroke="url(#rg)" stroke-width="10"/>
  <circle cx="100" cy="100" r="97.5" fill="none" stroke="#fff1c8" stroke-width="1.5"/>
  <circle cx="100" cy="100" r="88.2" fill="none" stroke="#8a5d14" stroke-opacity="0.8" stroke-width="1.5"/>
  <path d="M 25 47 A 93 93 0 0 1 84 8.4" fill="none" stroke="#ffffff" stroke-opacity="0.55" stroke-width="3" stroke-linecap="round"/>"""
    return svg(200, 200, body, defs)


def age_medallion():
    """220 x 220: the cream medallion the age is written on (drawn at half size)."""
    body = """  <circle cx="110" cy="117" r="101" fill="#000000" fill-opacity="0.25"/>
  <circle cx="110" cy="110" r="99" fill="#fffaf0" stroke="url(#g)" stroke-width="14"/>
  <circle cx="110" cy="110" r="86" fill="none" stroke="#c9b68a" stroke-width="2.5"/>"""
    return svg(220, 220, body, GOLD_GRAD)


def age_arrow():
    """140 x 140: a gold button with a chevron pointing left (mirrored for plus)."""
    body = f"""  <circle cx="70" cy="76" r="62" fill="#000000" fill-opacity="0.25"/>
  <circle cx="70" cy="70" r="60" fill="url(#g)" stroke="#fff1c8" stroke-width="6"/>
  <ellipse cx="70" cy="38" rx="37" ry="15" fill="#ffffff" fill-opacity="0.25"/>
  <path d="M 81 40 L 53 70 L 81 100" fill="none" stroke="{INK}" stroke-width="16" stroke-linecap="round" stroke-linejoin="round"/>"""
    return svg(140, 140, body, GOLD_GRAD)


FILES = {
    "ProfileSection_setting.svg": round_button(gear()),
    "ProfileSection_Help.svg": round_button(help_sign()),
    "ProfileSection_Share.svg": round_button(share()),
    "ProfileSection_Facebook.svg": round_button(facebook()),
    "ProfileSection_email.svg": round_button(email()),
    "ProfileSection_statistics.svg": round_button(statistics()),
    "ProfileSection_edit_pic.svg": edit_badge(),
    "ProfileSection_name.svg": name_pencil(),
    "ProfileSection_frame.svg": frame(),
    "Settings_age.svg": age_medallion(),
    "Settings_arrow.svg": age_arrow(),
}

if __name__ == "__main__":
    for name, text in FILES.items():
        with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
            f.write(text)
    print(f"{len(FILES)} pictures written to {os.path.normpath(OUT)}")
