# cmake -DRSVG_CONVERT=<exe> -DSVG=<source> -DSTYLE=<style.svgpart> -DZOOM=<1|2>
#       -DPNG=<output> -P QuellixRenderImage.cmake
# Renders one SVG at ZOOM times its width and height. The shared style replaces
# <?qx-style?>. The output is checked to be what the image reader accepts
# (8-bit RGB or RGBA, not interlaced, of the expected size) before it replaces
# the previous PNG, so a failed run leaves nothing half-written behind.
foreach(v RSVG_CONVERT SVG STYLE ZOOM PNG)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "QuellixRenderImage.cmake needs -D${v}=...")
  endif()
endforeach()

file(READ "${SVG}" text)
if(NOT text MATCHES "<svg[^>]*>")
  message(FATAL_ERROR "${SVG}: no <svg> element")
endif()
set(root "${CMAKE_MATCH_0}")
foreach(dim width height)
  if(NOT root MATCHES "[ \t\r\n]${dim}=\"([0-9]+)(px)?\"")
    message(FATAL_ERROR "${SVG}: the <svg> element needs a whole-pixel ${dim} (its logical size)")
  endif()
  math(EXPR expected_${dim} "${CMAKE_MATCH_1} * ${ZOOM}")
endforeach()

string(FIND "${text}" "<?qx-style?>" at)
if(at GREATER -1)
  file(READ "${STYLE}" shared)
  string(REPLACE "<?qx-style?>" "${shared}" text "${text}")
endif()

get_filename_component(name "${PNG}" NAME_WE)
get_filename_component(dir "${PNG}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
set(work "${dir}/${name}.render.svg")
set(partial "${dir}/${name}.render.png")
file(WRITE "${work}" "${text}")
file(REMOVE "${partial}")
execute_process(
  COMMAND "${RSVG_CONVERT}" --zoom ${ZOOM} --format png --output "${partial}" "${work}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${partial}")
  message(FATAL_ERROR "rsvg-convert failed on ${SVG} (${rc}): ${out}${err}")
endif()

# Signature, IHDR length and type, width, height, depth, colour type, compression, filter, interlace.
file(READ "${partial}" head LIMIT 29 HEX)
string(LENGTH "${head}" len)
if(NOT len EQUAL 58 OR NOT head MATCHES "^89504e470d0a1a0a0000000d49484452")
  message(FATAL_ERROR "rsvg-convert wrote no PNG for ${SVG}")
endif()
string(SUBSTRING "${head}" 32 8 w)
string(SUBSTRING "${head}" 40 8 h)
string(SUBSTRING "${head}" 48 10 format)
math(EXPR w "0x${w}")
math(EXPR h "0x${h}")
if(NOT w EQUAL expected_width OR NOT h EQUAL expected_height)
  message(FATAL_ERROR "${SVG} rendered at ${w} x ${h}, expected ${expected_width} x ${expected_height}")
endif()
if(NOT format MATCHES "^08(02|06)000000$")
  message(FATAL_ERROR "${SVG} rendered as a PNG the image reader does not take (depth, colour type, interlace: ${format})")
endif()

file(RENAME "${partial}" "${PNG}")
file(REMOVE "${work}")
