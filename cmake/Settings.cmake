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
# Pages, names and addresses the game shows or opens.
dominoes_setting(HELP_VIDEO_URL "https://www.youtube.com/results?search_query=%D0%BA%D0%B0%D0%BA+%D0%B8%D0%B3%D1%80%D0%B0%D1%82%D1%8C+%D0%B2+%D0%B4%D0%BE%D0%BC%D0%B8%D0%BD%D0%BE" "help video address (opened in the browser)")
dominoes_setting(FACEBOOK_PAGE_URL "https://www.facebook.com/" "the game's social page address")
dominoes_setting(STORE_PAGE_URL "https://play.google.com/store/search?q=%D0%B4%D0%BE%D0%BC%D0%B8%D0%BD%D0%BE" "the game's store page address, shared by the share button")
dominoes_setting(CONTACT_EMAIL "dominoes@example.org" "contact e-mail address shown by the profile's mail button")
dominoes_setting(CREDIT_MANAGER "Иван Петров" "credited project manager and programmer")
dominoes_setting(CREDIT_VISUAL "Анна Смирнова" "credited visual effects")
# Advertising and analytics: empty everywhere but on Android builds.
dominoes_setting(AD_BANNER_ID "" "ad network banner unit id (38 characters; Android only)")
dominoes_setting(AD_INTERSTITIAL_ID "" "ad network interstitial unit id (Android only)")
dominoes_setting(AD_REWARDED_ID "" "ad network rewarded unit id (Android only)")
dominoes_setting(ANALYTICS_GAME_KEY "" "analytics service game key (32 hex characters)")
dominoes_setting(ANALYTICS_SECRET_KEY "" "analytics service secret key (40 hex characters)")
dominoes_setting(RENDERER "software" "software (SDL's own, the default) or accelerated (through the graphics driver)")
dominoes_setting(DATA_DIR "" "data folder (empty: $XDG_DATA_HOME/dominoes)")
# The online table's periods in milliseconds (tests shorten them; the room
# service's own are its --room-periods).
dominoes_setting(ONLINE_MOVE_TIME_MS "25000" "online turn time-out: the holder passes its own turn")
dominoes_setting(ONLINE_JUMP_TURN_MS "10000" "heartbeat lag of the turn holder after which the others ask for a jump")
dominoes_setting(ONLINE_DROP_PLAYER_MS "20000" "heartbeat lag of a player after which the others ask for a drop")
dominoes_setting(ONLINE_HEARTBEAT_MS "1000" "how often the online table writes this player's heartbeat")

set(_body "")
foreach(n IN LISTS DOMINOES_SETTING_NAMES)
  string(APPEND _body "    {\"${n}\", R\"dominoes(${DOMINOES_${n}})dominoes\"},\n")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings_defaults.h.in
               ${CMAKE_BINARY_DIR}/generated/settings_defaults.h @ONLY)
