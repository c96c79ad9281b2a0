# qx_embed_resources(<target> <folder> [EXCLUDE <sub-folders...>] [EXTRA <files...>]):
# builds every file below <folder> into <target> as the table embeddedResources
# (platform/resources.h). A resource is named by its file name without
# extension, upper-cased; the bytes are pulled in by the assembler, so large
# files cost no compile time. Sub-folders named in EXCLUDE are left out (their
# files travel inside an archive instead); EXTRA files, such as files generated
# at build time, are added.
function(qx_embed_resources target folder)
  cmake_parse_arguments(QR "" "" "EXCLUDE;EXTRA" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  foreach(sub ${QR_EXCLUDE})
    list(FILTER files EXCLUDE REGEX "^${folder}/${sub}/")
  endforeach()
  list(SORT files)
  list(APPEND files ${QR_EXTRA})
  if(QR_EXTRA)
    # Brings in the commands that generate them.
    target_sources(${target} PRIVATE ${QR_EXTRA})
    set_source_files_properties(${QR_EXTRA} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
  set(asm "")
  set(decls "")
  set(entries "")
  set(names "")
  set(index 0)
  foreach(path ${files})
    get_filename_component(fname "${path}" NAME)
    if(fname MATCHES "^\\.")
      continue()
    endif()
    if(path MATCHES "[\"\\\\]")
      message(FATAL_ERROR "Resource path must not contain quotes or backslashes: ${path}")
    endif()
    string(FIND "${fname}" "." dot REVERSE)
    if(dot GREATER -1)
      string(SUBSTRING "${fname}" 0 ${dot} name)
    else()
      set(name "${fname}")
    endif()
    string(TOUPPER "${name}" name)
    if(name STREQUAL "")
      continue()
    endif()
    if(name IN_LIST names)
      message(FATAL_ERROR "Two resources are named ${name} (file names differ only in extension or case): ${path}")
    endif()
    list(APPEND names "${name}")
    set(sym "qx_resource_${index}")
    string(APPEND asm
      "    \".section .rodata.qx_resources,\\\"a\\\"\\n\"\n"
      "    \".balign 16\\n\"\n"
      "    \".globl ${sym}\\n.hidden ${sym}\\n${sym}:\\n\"\n"
      "    \".incbin \\\"${path}\\\"\\n\"\n"
      "    \".globl ${sym}_end\\n.hidden ${sym}_end\\n${sym}_end:\\n\"\n"
      "    \".byte 0\\n\"\n"
      "    \".previous\\n\"\n")
    string(APPEND decls "extern const unsigned char ${sym}[];\nextern const unsigned char ${sym}_end[];\n")
    string(APPEND entries "    {\"${name}\", ${sym}, ${sym}_end},\n")
    math(EXPR index "${index} + 1")
  endforeach()

  set(content "// Generated from ${folder} by qx_embed_resources; do not edit.\n")
  string(APPEND content "#include \"platform/resources.h\"\n\n")
  if(NOT asm STREQUAL "")
    string(APPEND content "asm(\n${asm});\n\nextern \"C\" {\n${decls}}\n\n")
  endif()
  string(APPEND content "const EmbeddedResource embeddedResources[] = {\n${entries}    {nullptr, nullptr, nullptr},\n};\n")

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  file(WRITE "${out}.new" "${content}")
  configure_file("${out}.new" "${out}" COPYONLY)
  target_sources(${target} PRIVATE "${out}")
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
