#!/usr/bin/env bash
# The country scripts/run gives its local server, read from the user's locale.
# Usage: tests/install/check-locale-country.sh SOURCE_DIR
set -euo pipefail
# shellcheck disable=SC1091  # the sourced file is named by the caller
. "$1/scripts/lib-locale"
failures=0
check() {  # LC_ALL LC_MESSAGES LANG WANTED ("" for none)
  local got
  # Locales this machine lacks are fine here: only their names are read.
  got=$({ LC_ALL=$1 LC_MESSAGES=$2 LANG=$3 user_country; } 2>/dev/null) || got=""
  if [ "$got" != "$4" ]; then
    echo "check-locale-country: LC_ALL='$1' LC_MESSAGES='$2' LANG='$3': '$got', wanted '$4'" >&2
    failures=$((failures + 1))
  fi
}
#     LC_ALL         LC_MESSAGES   LANG            country
check ""             ""            "ru_RU.UTF-8"   RU
check ""             ""            "ru_RU"         RU
check ""             ""            "de_AT@euro"    AT
check ""             ""            "sr_RS.UTF-8@latin" RS
check ""             ""            "en_us.utf8"    US
check ""             ""            "C"             ""
check ""             ""            "C.UTF-8"       ""
check ""             ""            "POSIX"         ""
check ""             ""            "en"            ""
check ""             ""            "es_419.UTF-8"  ""
check ""             ""            ""              ""
check ""             "fr_FR.UTF-8" "ru_RU.UTF-8"   FR
check "C"            "fr_FR.UTF-8" "ru_RU.UTF-8"   ""
check "pt_BR.UTF-8"  "C"           "ru_RU.UTF-8"   BR
[ "$failures" -eq 0 ] || exit 1
echo "check-locale-country: every case holds"
