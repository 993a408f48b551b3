# lumiraq_package(NAME [DIR dir] DEPS ...): one static library per package, built from
# every .cc file of its folder (globbed, so new files need no edit here).
function(lumiraq_package name)
  cmake_parse_arguments(P "" "DIR" "DEPS" ${ARGN})
  if(NOT P_DIR)
    set(P_DIR src/${name})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${P_DIR}/*.cc)
  if(srcs)
    add_library(lumiraq_${name} STATIC ${srcs})
    target_include_directories(lumiraq_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(lumiraq_${name} PUBLIC ${P_DEPS})
  else()
    add_library(lumiraq_${name} INTERFACE)
    target_include_directories(lumiraq_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(lumiraq_${name} INTERFACE ${P_DEPS})
  endif()
endfunction()

# lumiraq_test_package(NAME [NEEDS_EXE] [LIBS ...] [FIXTURES ...]): one GoogleTest binary per package from
# tests/NAME/*_test.cc, each case a CTest test labelled NAME.
function(lumiraq_test_package name)
  cmake_parse_arguments(T "NEEDS_EXE" "" "LIBS;FIXTURES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_test ${srcs})
  if(TARGET lumiraq_${name})
    list(APPEND T_LIBS lumiraq_${name})
  endif()
  target_link_libraries(${name}_test PRIVATE ${T_LIBS} lumiraq_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests find the trees through LUMIRAQ_TEST_SOURCE_DIR/LUMIRAQ_TEST_BINARY_DIR (testsupport.h);
  # the program is binaryDir()/lumiraq.
  set(props LABELS ${name})
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
  if(T_NEEDS_EXE)
    # These tests run the built program as a child process.
    add_dependencies(${name}_test lumiraq)
  endif()
endfunction()
