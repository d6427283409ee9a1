# Installed layout: the executable with its "asset", "geo" and "bin" folders beside it in
# lib/tarvelo, a link in bin/, and the desktop integration files in share/.
set(TARVELO_APP_DIR lib/tarvelo)

install(TARGETS tarvelo tarvelo-guard RUNTIME DESTINATION ${TARVELO_APP_DIR})
install(DIRECTORY ${TARVELO_ASSET_DIR}/ DESTINATION ${TARVELO_APP_DIR}/asset
    FILES_MATCHING PATTERN "*.png" PATTERN "*.svg")
install(FILES ${TARVELO_GEO_DIR}/geoip.dat ${TARVELO_GEO_DIR}/geosite.dat
    DESTINATION ${TARVELO_APP_DIR}/geo)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bin/ DESTINATION ${TARVELO_APP_DIR}/bin
    USE_SOURCE_PERMISSIONS PATTERN "README*" EXCLUDE)
install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK ../${TARVELO_APP_DIR}/tarvelo
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/tarvelo\" SYMBOLIC)")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tarvelo.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/app.tarvelo.Tarvelo.metainfo.xml
    DESTINATION share/metainfo)
install(FILES ${TARVELO_ASSET_DIR}/icon.png DESTINATION share/icons/hicolor/256x256/apps
    RENAME tarvelo.png)

set(CPACK_PACKAGE_NAME tarvelo)
set(CPACK_PACKAGE_VENDOR Tarvelo)
set(CPACK_PACKAGE_CONTACT "Tarvelo <support@tarvelo.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client for the Tarvelo proxy service")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tarvelo.app")
# The window's texts are Chinese; without a CJK font they show as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
# The package ships the program without its debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARVELO_QT5)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5svg5")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
endif()
include(CPack)
