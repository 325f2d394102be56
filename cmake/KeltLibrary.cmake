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
  # A hang reports within a minute, not at CTest's default of 25.
  # Parameterised suites name their cases (a name generator), so the names
  # stay the same between builds and can be picked with -R.
  gtest_discover_tests(kelt_${name}_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 60 LABELS ${name})
endfunction()
