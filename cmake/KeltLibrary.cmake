# kelt_subsystem(NAME [DEPS lib...] [PRIVATE_DEPS lib...])
# One library per folder under src/, built from every .cpp in it. Shared, so
# that every component registered by a static registrar in a .cpp is linked
# and registered even when no code names it (scenes name it in data).
# A folder with no sources yet becomes an interface library so that
# dependents can link it already.
function(kelt_subsystem name)
  cmake_parse_arguments(K "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(kelt_${name} SHARED ${srcs})
    target_include_directories(kelt_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(kelt_${name} PUBLIC ${K_DEPS} PRIVATE ${K_PRIVATE_DEPS})
  else()
    add_library(kelt_${name} INTERFACE)
    target_include_directories(kelt_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(kelt_${name} INTERFACE ${K_DEPS})
  endif()
  add_library(kelt::${name} ALIAS kelt_${name})
endfunction()

# kelt_test_suite(NAME LIBS...): one GoogleTest binary per tests/ folder.
function(kelt_test_suite name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(kelt_${name}_tests ${srcs})
  target_include_directories(kelt_${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(kelt_${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(kelt_${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KELT_RESOURCES=${KELT_RESOURCE_DIR}")
endfunction()
