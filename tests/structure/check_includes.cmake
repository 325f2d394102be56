# Fails when a file under src/ includes across a forbidden edge:
#   platform/  includes only platform/ (and any library; it wraps them);
#   core/      includes platform/ and core/;
#   hud/       includes platform/, core/ and hud/;
#   game folders (match, modes, player, weapons, bots, killstreak, accounts,
#              lobby, progression) include platform/, core/, hud/ and each other;
#   no folder but platform/ includes a third-party header: only the standard
#   library's, which have no extension and no folder.
# Run: cmake -DSRC=<source>/src -P check_includes.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "Give the source folder: cmake -DSRC=<source>/src -P check_includes.cmake")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)
set(game_folders match modes player weapons bots killstreak accounts lobby progression)
set(allowed_platform platform)
set(allowed_core platform core)
set(allowed_hud platform core hud)
foreach(g ${game_folders})
  set(allowed_${g} platform core hud ${game_folders})
endforeach()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(violations "")
foreach(rel ${files})
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  if(NOT DEFINED allowed_${folder})
    list(APPEND violations "${rel}: folder '${folder}' has no include rule")
    continue()
  endif()
  file(STRINGS ${SRC}/${rel} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(target "${CMAKE_MATCH_1}")
      string(REGEX MATCH "^[^/]+" tfolder "${target}")
      if(NOT target MATCHES "/")
        list(APPEND violations "${rel}: \"${target}\" is not named from src/ (write \"${folder}/...\")")
      elseif(NOT tfolder IN_LIST allowed_${folder})
        list(APPEND violations "${rel}: ${folder}/ may not include \"${target}\"")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(target "${CMAKE_MATCH_1}")
      if(NOT folder STREQUAL "platform" AND NOT target MATCHES "^[a-z_0-9]+$")
        list(APPEND violations "${rel}: ${folder}/ may not include the library header <${target}> (reach it through platform/)")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH violations count)
if(count GREATER 0)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Folder include rules broken (${count}):\n  ${text}")
endif()
list(LENGTH files nfiles)
if(nfiles EQUAL 0)
  message(FATAL_ERROR "No source files under ${SRC}: nothing was checked")
endif()
message(STATUS "Folder include rules hold for ${nfiles} files")
