# Icons, install rules and packages.
#
# `cmake --install <build> --prefix <dir>` lays out the application bundle: bin/quindo and the
# desktop entry, icons and metainfo under share/. The bundle marker is not installed here (a plain
# install into /usr/local must never look like a bundle to the self-updater): scripts/install-user
# and the update package add it. The .deb puts the program under /opt/quindo and the desktop files
# under /usr/share, where the system looks for them.

set(QUINDO_APP_ID "${QUINDO_CFG_identifier}")
set(QUINDO_DEB_PREFIX "/opt/quindo")

# Icon set rendered from the start page's logo: <build>/icons/.
set(QUINDO_ICON_DIR "${CMAKE_BINARY_DIR}/icons")
set(QUINDO_HICOLOR_SIZES 16 24 32 48 64 128 256 512)
set(QUINDO_ICON_OUTPUTS
  "${QUINDO_ICON_DIR}/32x32.png" "${QUINDO_ICON_DIR}/128x128.png"
  "${QUINDO_ICON_DIR}/128x128@2x.png" "${QUINDO_ICON_DIR}/icon.icns" "${QUINDO_ICON_DIR}/icon.ico"
  "${QUINDO_ICON_DIR}/hicolor/scalable/apps/${QUINDO_APP_ID}.svg")
foreach(size ${QUINDO_HICOLOR_SIZES})
  list(APPEND QUINDO_ICON_OUTPUTS "${QUINDO_ICON_DIR}/hicolor/${size}x${size}/apps/${QUINDO_APP_ID}.png")
endforeach()
foreach(tool rsvg-convert:librsvg2-bin icotool:icoutils)
  string(REPLACE ":" ";" pair "${tool}")
  list(GET pair 0 program)
  list(GET pair 1 package)
  find_program(QUINDO_HAVE_${program} ${program})
  if(NOT QUINDO_HAVE_${program})
    message(FATAL_ERROR "${program} is needed to render the icons (Debian package ${package})")
  endif()
endforeach()
add_custom_command(
  OUTPUT ${QUINDO_ICON_OUTPUTS}
  COMMAND "${PROJECT_SOURCE_DIR}/icons/make-icons" "${PROJECT_SOURCE_DIR}/ui/logo.svg" "${QUINDO_ICON_DIR}"
  DEPENDS "${PROJECT_SOURCE_DIR}/ui/logo.svg" "${PROJECT_SOURCE_DIR}/icons/make-icons"
          "${PROJECT_SOURCE_DIR}/icons/make-icns"
  COMMENT "Rendering the application icons"
  VERBATIM)
# The tray's symbolic icon, which panels recolour; the program finds it beside itself or in the
# data folders (IconThemePath).
set(QUINDO_TRAY_SYMBOLIC "${QUINDO_ICON_DIR}/hicolor/scalable/status/${QUINDO_APP_ID}-tray-symbolic.svg")
add_custom_command(
  OUTPUT "${QUINDO_TRAY_SYMBOLIC}"
  COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/icons/tray-symbolic.svg" "${QUINDO_TRAY_SYMBOLIC}"
  DEPENDS "${PROJECT_SOURCE_DIR}/icons/tray-symbolic.svg"
  COMMENT "Copying the tray's symbolic icon"
  VERBATIM)
list(APPEND QUINDO_ICON_OUTPUTS "${QUINDO_TRAY_SYMBOLIC}")
add_custom_target(quindo_icons ALL DEPENDS ${QUINDO_ICON_OUTPUTS})

# The bundle (default components).
set(QUINDO_DESKTOP_FILE "${PROJECT_SOURCE_DIR}/data/${QUINDO_APP_ID}.desktop")
set(QUINDO_METAINFO_FILE "${PROJECT_SOURCE_DIR}/data/${QUINDO_APP_ID}.metainfo.xml")
install(TARGETS quindo RUNTIME DESTINATION bin COMPONENT runtime)
install(TARGETS quindo_program LIBRARY DESTINATION bin COMPONENT runtime)
install(FILES "${QUINDO_DESKTOP_FILE}" DESTINATION share/applications COMPONENT desktop)
install(FILES "${QUINDO_METAINFO_FILE}" DESTINATION share/metainfo COMPONENT desktop)
install(DIRECTORY "${QUINDO_ICON_DIR}/hicolor" DESTINATION share/icons COMPONENT desktop)
install(FILES "${PROJECT_SOURCE_DIR}/data/quindo.1" DESTINATION share/man/man1 COMPONENT desktop)

# The system half of the .deb, only ever installed by CPack (into its staging folder).
set(QUINDO_DEB_STAGE "${CMAKE_BINARY_DIR}/packaging/deb")
file(MAKE_DIRECTORY "${QUINDO_DEB_STAGE}")
file(READ "${QUINDO_DESKTOP_FILE}" desktop_text)
string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=${QUINDO_DEB_PREFIX}/bin/quindo" desktop_text "${desktop_text}")
file(WRITE "${QUINDO_DEB_STAGE}/${QUINDO_APP_ID}.desktop" "${desktop_text}")
file(CREATE_LINK "${QUINDO_DEB_PREFIX}/bin/quindo" "${QUINDO_DEB_STAGE}/quindo" SYMBOLIC)
install(FILES "${QUINDO_DEB_STAGE}/${QUINDO_APP_ID}.desktop" DESTINATION /usr/share/applications
        COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${QUINDO_METAINFO_FILE}" DESTINATION /usr/share/metainfo COMPONENT system EXCLUDE_FROM_ALL)
install(DIRECTORY "${QUINDO_ICON_DIR}/hicolor" DESTINATION /usr/share/icons COMPONENT system
        EXCLUDE_FROM_ALL)
install(FILES "${QUINDO_DEB_STAGE}/quindo" DESTINATION /usr/bin COMPONENT system EXCLUDE_FROM_ALL)
# What Debian asks of every package: the copyright, the changelog and the manual page (both
# compressed reproducibly), and the reason for the /opt placement, which lintian reads.
set(QUINDO_DEB_DOCS "${QUINDO_DEB_STAGE}/changelog.gz" "${QUINDO_DEB_STAGE}/quindo.1.gz")
add_custom_command(
  OUTPUT ${QUINDO_DEB_DOCS}
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\" && gzip -9nc \"$3\" > \"$4\"" sh
          "${PROJECT_SOURCE_DIR}/data/debian/changelog" "${QUINDO_DEB_STAGE}/changelog.gz"
          "${PROJECT_SOURCE_DIR}/data/quindo.1" "${QUINDO_DEB_STAGE}/quindo.1.gz"
  DEPENDS "${PROJECT_SOURCE_DIR}/data/debian/changelog" "${PROJECT_SOURCE_DIR}/data/quindo.1"
  COMMENT "Compressing the Debian changelog and the manual page"
  VERBATIM)
add_custom_target(quindo_deb_docs ALL DEPENDS ${QUINDO_DEB_DOCS})
install(FILES "${PROJECT_SOURCE_DIR}/data/debian/copyright" "${QUINDO_DEB_STAGE}/changelog.gz"
        DESTINATION /usr/share/doc/quindo COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${QUINDO_DEB_STAGE}/quindo.1.gz" DESTINATION /usr/share/man/man1 COMPONENT system
        EXCLUDE_FROM_ALL)
install(FILES "${PROJECT_SOURCE_DIR}/data/debian/lintian-overrides" DESTINATION /usr/share/lintian/overrides
        RENAME quindo COMPONENT system EXCLUDE_FROM_ALL)

# The .deb: bin/quindo under /opt/quindo plus the system half; no bundle marker, so the
# self-updater leaves a package-managed copy alone.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quindo)
set(CPACK_PACKAGE_VENDOR "${QUINDO_CFG_authors}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# The synopsis names what the package is, not the package itself (Debian's rule).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for Quindo business telephony and messaging")
# Lines under 80 characters, as Debian's description format wants them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Native Linux client of the Quindo business telephony and messaging service.\n"
    "It shows your Quindo space in one window and adds desktop notifications,\n"
    "incoming-call alerts that bring the window forward, the unread count on the\n"
    "tray icon, start with the computer and downloads to your Downloads folder.\n"
    "Copies installed from this package are updated by the package manager.")
set(CPACK_PACKAGE_CONTACT "Velmora <quindo@velmora.example>")
# DESTDIR staging lets the system half keep its absolute destinations.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${QUINDO_DEB_PREFIX}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${QUINDO_DEB_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL runtime system)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${QUINDO_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.velmora.example/quindo/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
include(CPack)
add_custom_target(deb
  COMMAND cpack --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake" -B "${CMAKE_BINARY_DIR}"
  DEPENDS quindo quindo_icons quindo_deb_docs
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  COMMENT "Building ${CMAKE_BINARY_DIR}/quindo_${PROJECT_VERSION}_${QUINDO_DEB_ARCH}.deb"
  VERBATIM)

# The update package: the bundle's contents at the archive root, marker included.
set(QUINDO_UPDATE_PACKAGE
    "${CMAKE_BINARY_DIR}/quindo-${QUINDO_CFG_version}-${QUINDO_CFG_platformWord}-${QUINDO_ARCH}.tar.gz")
add_custom_target(package-update
  COMMAND "${CMAKE_COMMAND}" -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUTPUT=${QUINDO_UPDATE_PACKAGE}
          -P "${PROJECT_SOURCE_DIR}/cmake/PackageUpdate.cmake"
  DEPENDS quindo quindo_icons
  COMMENT "Building ${QUINDO_UPDATE_PACKAGE}"
  VERBATIM)

if(QUINDO_BUILD_TESTS)
  add_test(NAME packaging_desktop_entry
           COMMAND desktop-file-validate "${QUINDO_DESKTOP_FILE}" "${QUINDO_DEB_STAGE}/${QUINDO_APP_ID}.desktop")
  add_test(NAME packaging_metainfo
           COMMAND appstreamcli validate --no-net --strict "${QUINDO_METAINFO_FILE}")
  add_test(NAME packaging_deb COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tests/packaging/test_deb.py")
  add_test(NAME packaging_update_package
           COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tests/packaging/test_update_package.py")
  set_tests_properties(packaging_desktop_entry packaging_metainfo packaging_deb packaging_update_package
    PROPERTIES LABELS packaging TIMEOUT 300
    ENVIRONMENT "QUINDO_BUILD_DIR=${CMAKE_BINARY_DIR};QUINDO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endif()
