# The install steps put each library into the first folder of its host search
# path variable, else into the per-user folder below HOME.
file(REMOVE_RECURSE "${WORK}")
# component | path variable | per-user folder | files expected there, comma-separated
set(cases
  "clap|CLAP_PATH|.clap|${CLAP_LIBRARY}"
  "vst|VST3_PATH|.vst3|Quellix 3.vst3/Contents/x86_64-linux/Quellix 3.so"
  "vst|VST_PATH|.vst|Quellix 3.so,Quellix 3 (Mono).so,Quellix 3 (SC).so,Quellix 3 (Mono SC).so")
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 component)
  list(GET fields 1 variable)
  list(GET fields 2 default)
  list(GET fields 3 files)
  string(REPLACE "," ";" files "${files}")
  foreach(mode path home)
    set(root "${WORK}/${variable}-${mode}")
    if(mode STREQUAL "path")
      set(env "${variable}=${root}/first:${root}/second" "HOME=${root}/unused")
      set(folder "${root}/first")
    else()
      set(env --unset=${variable} "HOME=${root}/home")
      set(folder "${root}/home/${default}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${CMAKE_COMMAND} --install "${BUILD}" --component ${component}
                    RESULT_VARIABLE result OUTPUT_QUIET)
    foreach(file ${files})
      if(NOT result EQUAL 0 OR NOT EXISTS "${folder}/${file}")
        message(FATAL_ERROR "install of ${component} (${variable}, ${mode}) did not create ${folder}/${file}")
      endif()
    endforeach()
    if(EXISTS "${root}/second" OR EXISTS "${root}/unused/${default}")
      message(FATAL_ERROR "install of ${component} wrote outside the chosen folder")
    endif()
    # Each case installs full copies of the libraries; keep only one on disk.
    file(REMOVE_RECURSE "${root}")
  endforeach()
endforeach()
