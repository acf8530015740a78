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
cmake_host_system_information(RESULT QUINDO_ARCH QUERY OS_PLATFORM)
configure_file("${PROJECT_SOURCE_DIR}/config/build_config.h.in"
               "${CMAKE_BINARY_DIR}/generated/build_config.h" @ONLY)
