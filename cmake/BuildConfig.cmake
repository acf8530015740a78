# Identity and update settings from config/app.json, compiled in as constants.
file(READ "${PROJECT_SOURCE_DIR}/config/app.json" QUINDO_APP_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/config/app.json"
             "${PROJECT_SOURCE_DIR}/config/csp.txt")
foreach(key productName version identifier packageName authors description platformWord)
  string(JSON QUINDO_CFG_${key} GET "${QUINDO_APP_JSON}" ${key})
endforeach()
string(JSON QUINDO_CFG_pubkey GET "${QUINDO_APP_JSON}" updater pubkey)
if(QUINDO_UPDATE_PUBKEY)
  set(QUINDO_CFG_pubkey "${QUINDO_UPDATE_PUBKEY}")
endif()
file(READ "${PROJECT_SOURCE_DIR}/config/csp.txt" QUINDO_CFG_csp)
string(STRIP "${QUINDO_CFG_csp}" QUINDO_CFG_csp)
# Test builds only: another version than the project's, to publish an update to a running build.
set(QUINDO_VERSION_OVERRIDE "" CACHE STRING "Test builds only: the version compiled in instead of the project's")
if(QUINDO_VERSION_OVERRIDE)
  set(QUINDO_CFG_version "${QUINDO_VERSION_OVERRIDE}")
elseif(NOT QUINDO_CFG_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "config/app.json version ${QUINDO_CFG_version} differs from the project's ${PROJECT_VERSION}")
endif()
# The processor word of the update platform keys ("x86", "x86_64", "arm", "aarch64") and the
# matching Debian architecture, from what the compiler builds for (a cross or -m32 build included),
# never from the machine that runs the build.
include(CheckCXXSourceCompiles)
set(QUINDO_ARCH "")
foreach(candidate "x86_64:__x86_64__:amd64" "x86:__i386__:i386" "aarch64:__aarch64__:arm64"
                  "arm:__arm__:armhf")
  string(REPLACE ":" ";" fields "${candidate}")
  list(GET fields 0 word)
  list(GET fields 1 macro)
  list(GET fields 2 deb_arch)
  check_cxx_source_compiles("#ifndef ${macro}\n#error not ${word}\n#endif\nint main() {}"
                            QUINDO_TARGET_IS_${word})
  if(QUINDO_TARGET_IS_${word})
    set(QUINDO_ARCH "${word}")
    set(QUINDO_DEB_ARCH "${deb_arch}")
    break()
  endif()
endforeach()
if(NOT QUINDO_ARCH)
  message(FATAL_ERROR "the target processor has no update platform key (x86, x86_64, arm, aarch64)")
endif()
configure_file("${PROJECT_SOURCE_DIR}/config/build_config.h.in"
               "${CMAKE_BINARY_DIR}/generated/build_config.h" @ONLY)
