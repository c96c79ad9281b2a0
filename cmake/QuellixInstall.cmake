# Included at install time: copies a built plug-in (file or bundle folder) into
# the first folder of the host's search-path variable (CLAP_PATH, VST3_PATH,
# VST_PATH), else into the per-user folder below HOME that hosts search.
function(qx_install_plugin path pathVariable defaultFolder)
  if(DEFINED ENV{${pathVariable}} AND NOT "$ENV{${pathVariable}}" STREQUAL "")
    string(REPLACE ":" ";" folders "$ENV{${pathVariable}}")
    list(GET folders 0 folder)
  elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    set(folder "$ENV{HOME}/${defaultFolder}")
  else()
    message(FATAL_ERROR "Neither ${pathVariable} nor HOME is set: no folder to install into")
  endif()
  file(INSTALL "${path}" DESTINATION "${folder}" USE_SOURCE_PERMISSIONS)
endfunction()
