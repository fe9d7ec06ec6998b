# The Debian package: `cpack -G DEB` in a build tree makes zul_<version>_<arch>.deb holding
# what `cmake --install` installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zul)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(ZUL_PACKAGE_MAINTAINER "zul developers <zul@localhost>" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${ZUL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line file archiver for .ZUL archives")
set(CPACK_PACKAGE_DESCRIPTION
  "zul keeps many files in one archive file, each stored, run-length packed, Huffman
squeezed or 12-bit LZW crunched, whichever is smallest. It reads and writes archives in a
fixed, byte-exact format with 8.3 upper-case names, and maps that world onto POSIX.")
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
