# qx_module(<name> DEPS <libs...>): a static library from every .cpp below the
# current folder. A folder without sources yet becomes an interface library.
function(qx_module name)
  cmake_parse_arguments(QM "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${QM_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${QM_DEPS})
  endif()
endfunction()

# qx_tests(<folder> <libs...>): one test program per *_test.cpp in tests/<folder>.
function(qx_tests folder)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  # The shared helpers are compiled once for every test program.
  if(NOT TARGET qx_test_support)
    file(GLOB support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
    add_library(qx_test_support OBJECT ${support})
    target_include_directories(qx_test_support PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
    target_link_libraries(qx_test_support PRIVATE GTest::gtest)
  endif()
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    string(REPLACE "/" "_" fname ${folder})
    set(target test_${fname}_${base})
    add_executable(${target} ${t} $<TARGET_OBJECTS:qx_test_support>)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    # A position-dependent test program needs no load-time relocations; with
    # the sanitizers those took a quarter of each program's size on disk.
    target_link_options(${target} PRIVATE -no-pie)
    add_test(NAME ${folder}/${base} COMMAND ${target})
    set_tests_properties(${folder}/${base} PROPERTIES TIMEOUT 300
      ENVIRONMENT "QX_TEST_HOME=${CMAKE_BINARY_DIR}/testhome")
    # Programs named *_xvfb_test open X windows: scripts/test runs them under Xvfb.
    if(base MATCHES "_xvfb_test$")
      set_tests_properties(${folder}/${base} PROPERTIES LABELS xvfb TIMEOUT 60)
    endif()
  endforeach()
endfunction()
