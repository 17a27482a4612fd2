# Settings fixed when the app is built. Each can be given on the cmake command
# line (-DKORVALENT_WEB_ORIGIN=...) and is documented in the README.
set(KORVALENT_PRODUCT_NAME "Korvalent" CACHE STRING "Product name")
set(KORVALENT_VERSION "${PROJECT_VERSION}" CACHE STRING
  "Version the update service compares with release manifests (semantic version)")
set(KORVALENT_BUNDLE_ID "com.korvalent.desktop" CACHE STRING "Bundle identifier; names the per-user data directory")
set(KORVALENT_WEB_ORIGIN "https://app.korvalent.com" CACHE STRING
  "https origin of the product web app, without a trailing slash")
# Empty means "follow the web origin": derived again at every configure, so a
# changed origin never leaves a stale manifest address behind.
set(KORVALENT_UPDATE_ENDPOINT "" CACHE STRING
  "Release manifest address of the update service; empty: the web origin + /releases/desktop/latest/latest.json")
set(KORVALENT_UPDATE_PUBKEY "" CACHE STRING
  "minisign public key of release signatures, as the base64 text of the two-line key file; empty: no update configuration")
option(KORVALENT_UPDATE_INSECURE_TRANSPORT
  "Let the update service use plain-http release servers (local testing only)" OFF)
if(KORVALENT_UPDATE_INSECURE_TRANSPORT)
  set(KORVALENT_UPDATE_INSECURE_TRANSPORT_VALUE true)
else()
  set(KORVALENT_UPDATE_INSECURE_TRANSPORT_VALUE false)
endif()
set(KORVALENT_OPENAI_SIGN_IN_ORIGIN "https://auth.openai.com" CACHE STRING
  "Origin of OpenAI's sign-in service; /oauth/authorize and /oauth/token are appended")
set(KORVALENT_OPENAI_API_ORIGIN "https://api.openai.com" CACHE STRING
  "Origin of OpenAI's API; the access token's account claims are keyed under it")
set(KORVALENT_OPENAI_CLIENT_ID "app_EMoamEEZ73f0CkXaXp7hrann" CACHE STRING
  "OAuth client id of the Codex command-line public client")
# Shipped builds keep these; builds for tests shorten them so an installed
# copy checks within seconds.
set(KORVALENT_UPDATE_FIRST_CHECK_SECONDS 90 CACHE STRING
  "Seconds after start before the update loop's first check")
set(KORVALENT_UPDATE_INTERVAL_SECONDS 21600 CACHE STRING
  "Seconds from the end of one update run to the next check")
foreach(delay KORVALENT_UPDATE_FIRST_CHECK_SECONDS KORVALENT_UPDATE_INTERVAL_SECONDS)
  if(NOT ${delay} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${delay} must be a whole number of seconds above 0, not '${${delay}}'")
  endif()
endforeach()
string(REGEX REPLACE "/+$" "" KORVALENT_WEB_ORIGIN_CLEAN "${KORVALENT_WEB_ORIGIN}")
set(KORVALENT_UPDATE_ENDPOINT_VALUE "${KORVALENT_UPDATE_ENDPOINT}")
if(KORVALENT_UPDATE_ENDPOINT_VALUE STREQUAL "")
  set(KORVALENT_UPDATE_ENDPOINT_VALUE "${KORVALENT_WEB_ORIGIN_CLEAN}/releases/desktop/latest/latest.json")
endif()
string(REGEX REPLACE "/+$" "" KORVALENT_OPENAI_SIGN_IN_ORIGIN_CLEAN "${KORVALENT_OPENAI_SIGN_IN_ORIGIN}")
string(REGEX REPLACE "/+$" "" KORVALENT_OPENAI_API_ORIGIN_CLEAN "${KORVALENT_OPENAI_API_ORIGIN}")
