# The Debian package: `cpack -G DEB` in a build tree makes zul_<version>_<arch>.deb holding
# what `cmake --install` installs, under /usr.
set(ZUL_PACKAGE_DEFAULT_MAINTAINER
  "zul maintainers <maintainers@users.noreply.c-seed-e99b84b6.example>")
set(ZUL_PACKAGE_MAINTAINER "${ZUL_PACKAGE_DEFAULT_MAINTAINER}"
  CACHE STRING "The Maintainer field of the Debian package and its changelog")
# Build trees configured before there was a real default cache the old placeholder, which
# no one chose: it gives way to the default.
if(ZUL_PACKAGE_MAINTAINER STREQUAL "zul developers <zul@localhost>")
  set_property(CACHE ZUL_PACKAGE_MAINTAINER PROPERTY VALUE "${ZUL_PACKAGE_DEFAULT_MAINTAINER}")
endif()

# Debian keeps manual pages and changelogs gzipped, made with -n so that no name or time of
# the build goes into them and the package is the same from every build of the same source.
find_program(ZUL_GZIP gzip REQUIRED)
configure_file(docs/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
set(ZUL_MAN_GZ ${CMAKE_BINARY_DIR}/debian/zul.1.gz)
set(ZUL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${ZUL_MAN_GZ}
  COMMAND ${ZUL_GZIP} -9nc ${CMAKE_SOURCE_DIR}/docs/zul.1 > ${ZUL_MAN_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/zul.1 VERBATIM)
add_custom_command(OUTPUT ${ZUL_CHANGELOG_GZ}
  COMMAND ${ZUL_GZIP} -9nc ${CMAKE_BINARY_DIR}/debian/changelog > ${ZUL_CHANGELOG_GZ}
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(zul_package_docs ALL DEPENDS ${ZUL_MAN_GZ} ${ZUL_CHANGELOG_GZ})
install(FILES ${ZUL_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZUL_CHANGELOG_GZ} docs/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zul)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZUL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZUL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line file archiver for .ZUL archives")
# Debian wants the description's lines within 80 columns, the space before each included.
set(CPACK_PACKAGE_DESCRIPTION
  "zul keeps many files in one archive file, each stored, run-length packed,
Huffman squeezed or 12-bit LZW crunched, whichever is smallest. It reads and
writes archives in a fixed, byte-exact format with 8.3 upper-case names, and
maps that world onto POSIX.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The dependencies are read from the binary by dpkg-shlibdeps (package dpkg-dev), which
# gives the versions too; without it they are named by hand, unversioned.
find_program(ZUL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZUL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
# The package holds the program, its manual, documents and completion (every install rule
# without a component, as one package); libzul's files (the component "library") are for
# developers and stay out of it.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)
include(CPack)
