# What a Raspberry Pi gets: the install layout and the Debian package.
#   cpack -G DEB   (in a build directory) -> varno_VERSION_ARCH.deb
# The station's paths are fixed: the pictures in /opt/Varno (its working
# directory), the two PT Sans faces under /opt/fonts, the settings in /opt/set.
set(VARNO_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS varno varno-webpass RUNTIME DESTINATION bin)
# The browser panel's pages (off until /opt/set/web.txt gives a port).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/web/ DESTINATION /opt/Varno/web)
file(GLOB VARNO_PICTURES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/*.png)
install(FILES ${VARNO_PICTURES} DESTINATION /opt/Varno)
# Default tables: copied into /opt/set by the package only where a file is missing.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/opt-set/ DESTINATION share/varno/opt-set)
install(DIRECTORY DESTINATION /opt/set)
install(FILES ${VARNO_PACKAGING}/systemd/opt-set.mount ${VARNO_PACKAGING}/systemd/varno.service
        DESTINATION /lib/systemd/system)

# The faces the station loads from /opt/fonts come from fonts-paratype.
foreach(face PTS55F PTS75F)
  file(CREATE_LINK /usr/share/fonts/truetype/paratype/${face}.ttf ${CMAKE_CURRENT_BINARY_DIR}/${face}_W.ttf SYMBOLIC)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${face}_W.ttf DESTINATION /opt/fonts)
endforeach()

# Debian's documentation: copyright, the changelog and the manual pages
# (compressed without a time stamp, so that the package is reproducible).
configure_file(${VARNO_PACKAGING}/debian/changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
foreach(page varno.1 varno-webpass.1)
  configure_file(${VARNO_PACKAGING}/debian/${page} ${CMAKE_CURRENT_BINARY_DIR}/debian/${page} COPYONLY)
endforeach()
foreach(doc changelog varno.1 varno-webpass.1)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/${doc}.gz
    COMMAND gzip -9nf -k ${CMAKE_CURRENT_BINARY_DIR}/debian/${doc}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/${doc})
endforeach()
add_custom_target(varno_package_docs ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/debian/varno.1.gz
          ${CMAKE_CURRENT_BINARY_DIR}/debian/varno-webpass.1.gz)
install(FILES ${VARNO_PACKAGING}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION share/doc/varno)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/varno.1.gz ${CMAKE_CURRENT_BINARY_DIR}/debian/varno-webpass.1.gz
        DESTINATION share/man/man1)
install(FILES ${VARNO_PACKAGING}/debian/lintian-overrides DESTINATION share/lintian/overrides RENAME varno)

set(CPACK_PACKAGE_NAME varno)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VARNO developers <varno@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "supervisor and front panel of the VARNO HF linear amplifier")
# The synopsis above, then this text as the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The station program of the amplifier's Raspberry Pi: it polls the
amplifier's microcontroller, keeps the protections and the error list,
drives the fans and the antenna tuner, follows the transceiver, draws the
800x480 panel and pairs with a remote station. Started at boot by
varno.service, with the settings directory /opt/set mounted read-only.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps on the built program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-dejavu-extra, fonts-paratype")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${VARNO_PACKAGING}/debian/postinst ${VARNO_PACKAGING}/debian/prerm ${VARNO_PACKAGING}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(VARNO_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VARNO_DEBIAN_ARCH})
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
