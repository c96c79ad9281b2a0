# qx_render_images(<out-var> <folder>): renders every <folder>/*.svg with
# rsvg-convert into <build>/images and sets <out-var> to the PNG files, for
# qx_embed_resources EXTRA. An SVG's width and height are the image's logical
# size. Every image gets "Name_2x.png" at twice that size; only the images
# named in <folder>/1x.txt also get "Name.png" at their own size (the loader
# derives the other scales from the double-resolution master). The shared
# style <folder>/style.svgpart replaces the processing instruction
# <?qx-style?> in an SVG, so palette and gradients live in one place.
set(QX_RENDER_IMAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QuellixRenderImage.cmake)

function(qx_render_images out_var folder)
  find_program(QX_RSVG_CONVERT rsvg-convert)
  if(NOT QX_RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert was not found; it renders the editor's images. "
                        "Install the Debian package librsvg2-bin (scripts/install-deps does).")
  endif()

  file(GLOB svgs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*.svg")
  list(SORT svgs)
  set(style "${folder}/style.svgpart")
  set(manifest "${folder}/1x.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest}")

  # The manifest: one image name ("Name.png") a line; '#' starts a comment.
  set(single "")
  file(STRINGS "${manifest}" lines)
  foreach(line ${lines})
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^[A-Za-z0-9]+\\.png$")
      message(FATAL_ERROR "${manifest}: '${line}' is not an image name such as Name.png")
    endif()
    string(REGEX REPLACE "\\.png$" "" base "${line}")
    if(NOT EXISTS "${folder}/${base}.svg")
      message(FATAL_ERROR "${manifest}: ${line} has no source ${base}.svg")
    endif()
    list(APPEND single "${base}")
  endforeach()

  set(out_dir "${CMAKE_BINARY_DIR}/images")
  set(outputs "")
  foreach(svg ${svgs})
    get_filename_component(base "${svg}" NAME_WE)
    if(NOT base MATCHES "^[A-Za-z0-9]+$" OR base MATCHES "_2[xX]$")
      message(FATAL_ERROR "Image source ${svg}: the name must be letters and digits only "
                          "(the build adds the _2x of the double-resolution image)")
    endif()
    set(scales 2)
    if(base IN_LIST single)
      list(APPEND scales 1)
    endif()
    foreach(scale ${scales})
      if(scale EQUAL 2)
        set(png "${out_dir}/${base}_2x.png")
      else()
        set(png "${out_dir}/${base}.png")
      endif()
      add_custom_command(OUTPUT "${png}"
        COMMAND ${CMAKE_COMMAND} -DRSVG_CONVERT=${QX_RSVG_CONVERT} -DSVG=${svg} -DSTYLE=${style}
                -DZOOM=${scale} -DPNG=${png} -P ${QX_RENDER_IMAGE_SCRIPT}
        DEPENDS "${svg}" "${style}" ${QX_RENDER_IMAGE_SCRIPT}
        COMMENT "Rendering ${base}.svg at ${scale}x"
        VERBATIM)
      list(APPEND outputs "${png}")
    endforeach()
  endforeach()
  # Images whose source or manifest line went away must not linger.
  file(GLOB previous "${out_dir}/*.png")
  foreach(png ${previous})
    if(NOT png IN_LIST outputs)
      file(REMOVE "${png}")
    endif()
  endforeach()
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()
