#!/usr/bin/env bash
# `cmake --install` of a build into a staging folder, checked as a user would
# meet it: every file in its place, the tree moved elsewhere and the game
# started headless from there drawing the same first frame as in the build
# folder (so it found its pictures), the desktop entry and the unit checked by
# their own validators where they are installed.
# Usage: tests/install/check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dominoes-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/dominoes >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
# Nothing may land outside the prefix but the system places of a /usr build.
for top in "$work/stage"/*; do
  case ${top##*/} in opt | etc | lib) ;; *) fail "installed outside the prefix: $top" ;; esac
done
# The tree is moved: the game must find its pictures beside itself, not at the prefix.
mv "$work/stage/opt/dominoes" "$work/moved"
root=$work/moved
has() { [ -e "$root/$1" ] || fail "missing $1"; }

with_game=0
[ -x "$build/dominoes" ] && with_game=1
with_server=0
[ -x "$build/dominoes-server" ] && with_server=1

for p in dominoes-rules dominoes-selfplay; do has "bin/$p"; done
has share/doc/dominoes/copyright
has share/doc/dominoes/changelog.Debian.gz
gzip -t "$root/share/doc/dominoes/changelog.Debian.gz" || fail "changelog.Debian.gz is not gzip"

if command -v help2man >/dev/null; then
  pages=(man1/dominoes-rules.1.gz man1/dominoes-selfplay.1.gz)
  [ $with_game = 1 ] && pages+=(man6/dominoes.6.gz)
  [ $with_server = 1 ] && pages+=(man1/dominoes-server.1.gz)
  for page in "${pages[@]}"; do
    has "share/man/$page"
    zcat "$root/share/man/$page" | grep -q '^\.TH ' || fail "$page is not a manual page"
    zcat "$root/share/man/$page" | grep -q '^\.SH SYNOPSIS' || fail "$page has no synopsis"
  done
fi

if [ $with_game = 1 ]; then
  has bin/dominoes
  has share/dominoes/table/sprites.json
  [ ! -e "$root/share/dominoes/fonts" ] || fail "the fonts are the system's, not copied into share/dominoes"
  has share/applications/dominoes.desktop
  has share/icons/hicolor/scalable/apps/dominoes.svg
  if command -v rsvg-convert >/dev/null; then
    png=$root/share/icons/hicolor/256x256/apps/dominoes.png
    has share/icons/hicolor/256x256/apps/dominoes.png
    # PNG signature, then the IHDR chunk: width and height 256.
    [ "$(od -An -tx1 -j12 -N12 "$png" | tr -d ' \n')" = 494844520000010000000100 ] ||
      fail "dominoes.png is not a 256 x 256 PNG"
  fi
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/share/applications/dominoes.desktop" || fail "desktop entry invalid"
  fi
  # The same first frames from the build folder and from the moved tree, with
  # fresh data folders, a fixed seed and no server to reach.
  shoot() {
    env -u DOMINOES_ASSETS_DIR DOMINOES_SEED=7 HOME="$work/home-$2" XDG_DATA_HOME="$work/data-$2" \
      DOMINOES_AUTH_BASE=http://127.0.0.1:1 DOMINOES_TOKEN_BASE=http://127.0.0.1:1 \
      DOMINOES_DB_BASE=http://127.0.0.1:1/db DOMINOES_FUNCTIONS_BASE=http://127.0.0.1:1/functions \
      DOMINOES_STORAGE_BASE=http://127.0.0.1:1 DOMINOES_SCORE_BASE=http://127.0.0.1:1 \
      DOMINOES_BLOCKED_URL=http://127.0.0.1:1/db/Blocked.json \
      "$1" --headless --frames 5 --shot "$work/$2.png" >"$work/$2.log" 2>&1 ||
      { cat "$work/$2.log" >&2; fail "$1 did not start headless"; }
    if grep -q 'assets folder' "$work/$2.log"; then
      cat "$work/$2.log" >&2
      fail "$1 did not find its pictures"
    fi
  }
  (cd "$work" && shoot "$root/bin/dominoes" installed)
  (cd "$work" && shoot "$build/dominoes" build)
  cmp -s "$work/installed.png" "$work/build.png" ||
    fail "the installed game drew another first frame than the build folder's"
fi

if [ $with_server = 1 ]; then
  has bin/dominoes-server
  has share/doc/dominoes-server/copyright
  has share/doc/dominoes-server/examples/server-public.conf
  unit=$(find "$root" "$work/stage" -name dominoes-server.service -path '*systemd/system*' | head -1)
  conf=$(find "$root" "$work/stage" -name server.conf -path '*dominoes-server*' -not -path '*/doc/*' | head -1)
  [ -n "$unit" ] || fail "missing the systemd unit"
  [ -n "$conf" ] || fail "missing etc/dominoes-server/server.conf"
  grep -q '^listen = 127.0.0.1:8787$' "$conf" || fail "server.conf does not listen on 127.0.0.1:8787"
  grep -q '^data = /var/lib/dominoes-server$' "$conf" || fail "server.conf has another data folder"
  # Every active line is `name = value` naming one of the server's options.
  help=$("$root/bin/dominoes-server" --help)
  while IFS= read -r line; do
    [[ $line =~ ^([a-z-]+)\ =\ (.+)$ ]] || fail "server.conf: not name = value: $line"
    grep -q -- "--${BASH_REMATCH[1]}" <<<"$help" || fail "server.conf: no option --${BASH_REMATCH[1]}"
  done < <(grep -v -e '^#' -e '^$' "$conf")
  for name in $(grep -o '^#[a-z-]* = ' "$conf" | tr -d '#= '); do
    grep -q -- "--$name" <<<"$help" || fail "server.conf: no option --$name"
  done
  grep -q '^ExecStart=[^ ]*/dominoes-server --config [^ ]*/server.conf$' "$unit" ||
    fail "the unit does not run the server with its configuration"
  if command -v systemd-analyze >/dev/null; then
    # The unit as installed, its program pointed at the installed copy.
    mkdir "$work/unit"
    sed "s|^ExecStart=[^ ]*|ExecStart=$root/bin/dominoes-server|" "$unit" \
      >"$work/unit/dominoes-server.service"
    systemd-analyze verify --man=no "$work/unit/dominoes-server.service" ||
      fail "systemd-analyze verify found faults in the unit"
  fi
fi
echo "check-install: the installed tree is complete and the game starts from it"
