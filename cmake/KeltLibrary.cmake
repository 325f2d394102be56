# Precompiled headers: the JSON library, glm and the standard headers nearly
# every file reads through platform/engine/json.h. Parsing them is most of a
# file's compile time; one precompiled copy per kind of target serves all.
set(KELT_PCH_HEADERS
  "${PROJECT_SOURCE_DIR}/src/platform/engine/json.h"
  <algorithm> <array> <cstdint> <deque> <functional> <map> <memory> <optional>
  <span> <sstream> <string> <string_view> <unordered_map> <utility> <vector>)

# kelt_pch_source(TARGET PIC [EXTRA...]): TARGET is an object library whose
# only job is to hold a precompiled header that others reuse.
function(kelt_pch_source target pic)
  file(WRITE ${CMAKE_BINARY_DIR}/${target}.cpp "// holds the precompiled header\n")
  add_library(${target} OBJECT ${CMAKE_BINARY_DIR}/${target}.cpp)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ${pic})
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json glm::glm ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_precompile_headers(${target} PRIVATE ${KELT_PCH_HEADERS})
endfunction()

# kelt_use_pch(TARGET FROM): TARGET reuses FROM's precompiled header.
function(kelt_use_pch target from)
  if(KELT_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# kelt_driver(TARGET): TARGET only drives the code under test (a test suite,
# a benchmark, a program's main) and compiles with KELT_DRIVER_OPTIMIZE.
function(kelt_driver target)
  if(KELT_DRIVER_OPTIMIZE)
    separate_arguments(options UNIX_COMMAND "${KELT_DRIVER_OPTIMIZE}")
    target_compile_options(${target} PRIVATE ${options})
  endif()
endfunction()

# kelt_game_folder(NAME): the .cpp files of src/NAME as an object library that
# goes into kelt::game. A folder with no sources yet adds nothing.
function(kelt_game_folder name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(kelt_${name}_objects OBJECT ${srcs})
  set_target_properties(kelt_${name}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(kelt_${name}_objects PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kelt_${name}_objects PRIVATE kelt_platform)
  kelt_use_pch(kelt_${name}_objects kelt_pch_library)
  target_sources(kelt_game PRIVATE $<TARGET_OBJECTS:kelt_${name}_objects>)
endfunction()

# kelt_test_suite(NAME LIBS...): one GoogleTest binary per tests/ folder.
function(kelt_test_suite name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(kelt_${name}_tests ${srcs})
  target_include_directories(kelt_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(kelt_${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  kelt_use_pch(kelt_${name}_tests kelt_pch_test)
  kelt_driver(kelt_${name}_tests)
  # A hang reports within a minute, not at CTest's default of 25.
  # Parameterised suites name their cases (a name generator), so the names
  # stay the same between builds and can be picked with -R.
  gtest_discover_tests(kelt_${name}_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT ${KELT_TEST_TIMEOUT} LABELS ${name})
endfunction()
