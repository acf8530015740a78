# The layering rule of src/: a module may include its own headers and those of the modules below
# it, never one beside or above it, and only the shell layers (platform, main) may include GTK,
# WebKit, GLib or D-Bus headers.
#
#   cmake -DSOURCE_DIR=<src> [-DSTAMP=<file>] -P CheckLayers.cmake
#
# Fails listing every offending line; touches STAMP when the rule holds. A new module folder must
# be given its place in QUINDO_LAYERS first.

# Lowest first; modules on one line share a level and may not include each other.
set(QUINDO_LAYERS
  "url"
  "common"
  "supervisor"
  "messages,settings"
  "navigation,updates"
  "state"
  "bridge"
  "platform"
  "main")
set(QUINDO_SHELL_LAYERS platform main)
set(QUINDO_TOOLKIT_HEADER "^(gtk|gdk|gdk-pixbuf|gio|glib|gobject|webkit|jsc|libdbusmenu-glib)[-/.0-9]")

if(SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
endif()
if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "CheckLayers: SOURCE_DIR must name the src folder")
endif()

set(level 0)
foreach(line ${QUINDO_LAYERS})
  string(REPLACE "," ";" modules "${line}")
  foreach(module ${modules})
    set(level_of_${module} ${level})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

set(problems "")
file(GLOB modules RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES true "${SOURCE_DIR}/*")
foreach(module ${modules})
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${module}")
    continue()
  endif()
  if(NOT DEFINED level_of_${module})
    string(APPEND problems "  src/${module}/ has no place in the layer order (cmake/CheckLayers.cmake)\n")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
       "${SOURCE_DIR}/${module}/*.h" "${SOURCE_DIR}/${module}/*.cc" "${SOURCE_DIR}/${module}/*.cpp")
  list(SORT sources)
  foreach(source ${sources})
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(include ${includes})
      if(include MATCHES "include[ \t]*\"([^/\"]+)/[^\"]*\"")
        set(used "${CMAKE_MATCH_1}")
        if(used STREQUAL module)
          continue()
        endif()
        if(NOT DEFINED level_of_${used})
          string(APPEND problems "  src/${source}: ${include} (no module ${used} in the layer order)\n")
        elseif(NOT level_of_${used} LESS level_of_${module})
          string(APPEND problems "  src/${source}: ${include} (${used} is not below ${module})\n")
        endif()
      elseif(include MATCHES "include[ \t]*<([^>]+)>")
        set(header "${CMAKE_MATCH_1}")
        list(FIND QUINDO_SHELL_LAYERS "${module}" shell)
        if(shell EQUAL -1 AND header MATCHES "${QUINDO_TOOLKIT_HEADER}")
          string(APPEND problems "  src/${source}: ${include} (toolkit header outside platform and main)\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Layering rule broken (a module includes only the modules below it):\n${problems}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
