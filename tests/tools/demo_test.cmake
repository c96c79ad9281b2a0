# Runs the demo as a user would, with a scratch HOME and no folder overrides:
# it must succeed (its limiting setting holds its ceiling, or it fails), keep
# its settings and presets in its output folder, and leave HOME untouched.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=QX_APPDATA_DIR --unset=QX_DOCUMENTS_DIR --unset=XDG_CONFIG_HOME
          --unset=XDG_DOCUMENTS_DIR --unset=XDG_DATA_HOME "HOME=${WORK}/home" "${DEMO}" "${WORK}/out"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the demo failed (${result})")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true "${WORK}/home/*")
if(left)
  message(FATAL_ERROR "the demo wrote into HOME: ${left}")
endif()
if(NOT EXISTS "${WORK}/out/limit-at-12dBFS.wav" OR NOT EXISTS "${WORK}/out/settings/Kelvarine")
  message(FATAL_ERROR "the demo's output or settings folder is missing")
endif()
if(NOT output MATCHES "limit-at-12dBFS" OR output MATCHES "passes its ceiling")
  message(FATAL_ERROR "the limiting setting did not hold its ceiling")
endif()
