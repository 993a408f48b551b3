# lumiraq_unity(TARGET SIZE): with LUMIRAQ_UNITY, compiles the target's sources in groups of up
# to SIZE files, each group one translation unit, which parses the standard headers once per group
# instead of once per file. scripts/unity_groups.py forms the groups so that no file can see
# another file's file-local helpers; a source it leaves out is compiled on its own.
function(lumiraq_unity target size)
  if(NOT LUMIRAQ_UNITY)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.cc$")
  set(abs)
  foreach(src ${srcs})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE src_abs)
    list(APPEND abs ${src_abs})
  endforeach()
  # The names the headers declare, scanned once per configure.
  set(names ${PROJECT_BINARY_DIR}/unity_header_names.txt)
  get_property(scanned GLOBAL PROPERTY LUMIRAQ_UNITY_HEADERS_SCANNED)
  if(NOT scanned)
    execute_process(COMMAND ${LUMIRAQ_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/unity_groups.py --write-headers ${names}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "scripts/unity_groups.py could not scan the headers")
    endif()
    set_property(GLOBAL PROPERTY LUMIRAQ_UNITY_HEADERS_SCANNED ON)
    file(GLOB_RECURSE headers ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/tests/*.h)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${headers})
  endif()
  execute_process(COMMAND ${LUMIRAQ_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/unity_groups.py --headers ${names} ${size} ${abs}
                  OUTPUT_VARIABLE grouping RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "scripts/unity_groups.py failed for ${target}")
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  string(REPLACE "\n" ";" grouping "${grouping}")
  foreach(line ${grouping})
    if(line MATCHES "^([0-9]+)\t(.+)$")
      set_source_files_properties(${CMAKE_MATCH_2} TARGET_DIRECTORY ${target}
                                  PROPERTIES UNITY_GROUP ${target}_${CMAKE_MATCH_1})
    endif()
  endforeach()
  # A name added to a source or a header can change the groups: configure again when one changes.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${abs})
endfunction()

# lumiraq_package(NAME [DIR dir | DIRS dir...] DEPS ...): one static library per package, built
# from every .cc file of its folder or folders (globbed, so new files need no edit here).
function(lumiraq_package name)
  cmake_parse_arguments(P "" "DIR" "DIRS;DEPS" ${ARGN})
  if(NOT P_DIRS)
    if(NOT P_DIR)
      set(P_DIR src/${name})
    endif()
    set(P_DIRS ${P_DIR})
  endif()
  set(srcs)
  foreach(dir ${P_DIRS})
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cc)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  if(srcs)
    add_library(lumiraq_${name} STATIC ${srcs})
    lumiraq_unity(lumiraq_${name} 16)
    target_include_directories(lumiraq_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(lumiraq_${name} PUBLIC ${P_DEPS})
  else()
    add_library(lumiraq_${name} INTERFACE)
    target_include_directories(lumiraq_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(lumiraq_${name} INTERFACE ${P_DEPS})
  endif()
endfunction()

# lumiraq_test_package(NAME [NEEDS_EXE] [DIR dir] [SUBDIRS dir...] [LIBS ...] [FIXTURES ...]): one
# GoogleTest binary NAME_test from tests/NAME/*.cc and tests/NAME/SUB/*.cc of each SUBDIRS entry,
# each case a CTest test labelled NAME. With DIR, the binary holds part of package DIR's tests: only
# tests/DIR/SUB/*.cc of each SUBDIRS entry, labelled DIR, linked against lumiraq_DIR, and finding
# the fixtures the package's programs share in tests/DIR.
function(lumiraq_test_package name)
  cmake_parse_arguments(T "NEEDS_EXE" "DIR" "SUBDIRS;LIBS;FIXTURES" ${ARGN})
  set(srcs)
  if(T_DIR)
    set(package ${T_DIR})
  else()
    set(package ${name})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cc)
  endif()
  foreach(dir ${T_SUBDIRS})
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${package}/${dir}/*.cc)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_test ${srcs})
  lumiraq_unity(${name}_test 8)
  if(T_DIR)
    target_include_directories(${name}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR})
  endif()
  if(TARGET lumiraq_${package})
    list(APPEND T_LIBS lumiraq_${package})
  endif()
  target_link_libraries(${name}_test PRIVATE ${T_LIBS} lumiraq_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests find the trees through LUMIRAQ_TEST_SOURCE_DIR/LUMIRAQ_TEST_BINARY_DIR (testsupport.h);
  # the program is binaryDir()/lumiraq.
  # Every test requires the "home" fixture (tests/CMakeLists.txt), one of another fixture through
  # that fixture's set-up: a discovered test takes one value per property.
  set(props LABELS ${package})
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  else()
    list(APPEND props FIXTURES_REQUIRED home)
  endif()
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
  if(T_NEEDS_EXE)
    # These tests run the built program as a child process.
    add_dependencies(${name}_test lumiraq)
  endif()
endfunction()
