# Build settings: service addresses, keys and names compiled into one generated
# header. Each is a cache variable here and can be overridden at run time by the
# environment variable DOMINOES_<NAME> (see src/config/settings.h).
set(DOMINOES_SETTING_NAMES "")
macro(dominoes_setting name default doc)
  set(DOMINOES_${name} "${default}" CACHE STRING "${doc}")
  list(APPEND DOMINOES_SETTING_NAMES ${name})
endmacro()

dominoes_setting(AUTH_BASE "http://127.0.0.1:8787" "authentication service base address")
dominoes_setting(TOKEN_BASE "http://127.0.0.1:8787" "token refresh service base address")
dominoes_setting(STORAGE_BASE "http://127.0.0.1:8787" "picture storage base address")
dominoes_setting(DB_BASE "http://127.0.0.1:8787/db" "realtime database base address")
dominoes_setting(FUNCTIONS_BASE "http://127.0.0.1:8787/functions" "cloud functions base address")
dominoes_setting(SCORE_BASE "http://127.0.0.1:8787" "score service base address")
dominoes_setting(BLOCKED_URL "http://127.0.0.1:8787/db/Blocked.json" "remote block flag address")
dominoes_setting(API_KEY "local-dev-key" "backend API key")
dominoes_setting(PROJECT_ID "dominoes-local" "backend project id")
dominoes_setting(BUCKET "dominoes-local.appspot.com" "picture storage bucket")
dominoes_setting(SERVICE_CONFIG "" "optional JSON file naming the service base addresses")
dominoes_setting(SCORE_PASSPHRASE "local-score-passphrase" "score service signing pass phrase")
dominoes_setting(DATA_DIR "" "data folder (empty: $XDG_DATA_HOME/dominoes)")

set(_body "")
foreach(n IN LISTS DOMINOES_SETTING_NAMES)
  string(APPEND _body "    {\"${n}\", R\"dominoes(${DOMINOES_${n}})dominoes\"},\n")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings_defaults.h.in
               ${CMAKE_BINARY_DIR}/generated/settings_defaults.h @ONLY)
