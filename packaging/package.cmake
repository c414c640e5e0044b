# SPDX-License-Identifier: MIT
# The Debian package (cpack -G DEB, or tools/package.sh, which builds with
# Debian's hardening flags and checks the result as lintian does).
set(PACKAGE_MAINTAINER "Quissom <packages@quissom.com>")

# The licence's terms, written once in LICENSE, in the machine-readable
# copyright file's layout: every line indented, an empty one as " .".
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" licence_lines)
set(LICENSE_TERMS "")
set(in_terms FALSE)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(LICENSE_HOLDER "${CMAKE_MATCH_1}")
    set(in_terms TRUE)
  elseif(in_terms AND (LICENSE_TERMS OR line))
    if(line)
      string(APPEND LICENSE_TERMS " ${line}\n")
    else()
      string(APPEND LICENSE_TERMS " .\n")
    endif()
  endif()
endforeach()
string(STRIP "${LICENSE_TERMS}" LICENSE_TERMS)
set(LICENSE_TERMS " ${LICENSE_TERMS}")
configure_file(packaging/copyright.in "${PROJECT_BINARY_DIR}/packaging/copyright" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/packaging/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A native package's changelog is changelog.gz.
install_gzipped(packaging/changelog ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR Quissom)
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/strip_notes.cmake")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download every audio track of an online course")
set(CPACK_PACKAGE_DESCRIPTION [[
A small desktop program that downloads the audio of a whole course of the
Varnelto course site in one click: paste the address of a course page, and
it reads the page, finds the list of the course's tracks and downloads every
track, ten at a time, into a folder named after the course, one MP3 file per
track. Several courses download at once, each with its own status and
progress; failed tracks can be tried again, and options number the files in
course order, write a playlist and start each file with an ID3 tag.

The window's texts are in Chinese. The package also holds varnelto-dl, which
makes the same downloads from the command line, for lists of courses,
machines without a desktop and scripts.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.quissom.com/varnelto-downloader/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's Chinese texts,
# a font for the Chinese, the opener of folders, and Qt's Wayland platform
# (without it the window runs through XWayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-translations-l10n, fonts-wqy-microhei | fonts-noto-cjk, xdg-utils, qt6-wayland")
include(CPack)
