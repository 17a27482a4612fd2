# The update endpoint follows the web origin at every configure of one build
# folder, until it is set explicitly; run with cmake -DPROBE_BUILD=<folder> -P.
set(source ${CMAKE_CURRENT_LIST_DIR}/build_settings_probe)
file(REMOVE_RECURSE ${PROBE_BUILD})

function(configure_and_expect origin endpoint)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${PROBE_BUILD} ${ARGN}
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
  if(failed)
    message(FATAL_ERROR "configure ${ARGN} failed: ${errors}")
  endif()
  file(STRINGS ${PROBE_BUILD}/settings.txt got)
  if(NOT got STREQUAL "${origin};${endpoint}")
    message(FATAL_ERROR "after configure ${ARGN}: got ${got}, expected ${origin};${endpoint}")
  endif()
endfunction()

set(manifest releases/desktop/latest/latest.json)
configure_and_expect(https://app.korvalent.com https://app.korvalent.com/${manifest})
# A trailing slash on the origin gives no doubled slash.
configure_and_expect(https://staging.example https://staging.example/${manifest}
  -DKORVALENT_WEB_ORIGIN=https://staging.example/)
# The same folder configured again with another origin follows it.
configure_and_expect(https://other.example https://other.example/${manifest}
  -DKORVALENT_WEB_ORIGIN=https://other.example)
# Set explicitly, the endpoint is kept whatever the origin does next.
configure_and_expect(https://other.example https://cdn.example/latest.json
  -DKORVALENT_UPDATE_ENDPOINT=https://cdn.example/latest.json)
configure_and_expect(https://third.example https://cdn.example/latest.json
  -DKORVALENT_WEB_ORIGIN=https://third.example)
# Emptied again, it follows the origin once more.
configure_and_expect(https://third.example https://third.example/${manifest}
  -DKORVALENT_UPDATE_ENDPOINT=)
file(REMOVE_RECURSE ${PROBE_BUILD})
