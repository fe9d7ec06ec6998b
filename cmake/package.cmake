# The Debian packages: `cpack -G DEB` in a build tree makes, under /usr, one package per
# component, as Debian splits a program and its library:
#   zul_<version>_<arch>.deb          the program, its manual, documents and completion;
#   libzul<soversion>_..._<arch>.deb  the shared library (component "library");
#   libzul-dev_..._<arch>.deb         headers, libzul.a, CMake package, zul.pc ("development");
#   python3-zul_<version>_all.deb     the Python module ("python_package").
set(ZUL_PACKAGE_DEFAULT_MAINTAINER
  "zul maintainers <maintainers@users.noreply.c-seed-e99b84b6.example>")
set(ZUL_PACKAGE_MAINTAINER "${ZUL_PACKAGE_DEFAULT_MAINTAINER}"
  CACHE STRING "The Maintainer field of the Debian packages and their changelog")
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

# Every package has its own copyright file and changelog, where Debian looks for them; these
# rules are the packages': a plain `cmake --install` leaves them out, an install of one
# component puts in its own.
set(ZUL_DEB_LIBRARY libzul${ZUL_SOVERSION})
foreach(pair "library;${ZUL_DEB_LIBRARY}" "development;libzul-dev" "python_package;python3-zul")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${ZUL_CHANGELOG_GZ} docs/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# The Python module of the package goes where Debian's python3 looks for modules of every
# Python 3 version, and loads libzul by its soname through the system's loader: the module
# then names no directory of one architecture, so the package is "Architecture: all" on
# every one, and depends on the library package.
set(ZUL_DEB_PYTHON_DIR lib/python3/dist-packages)
file(WRITE ${CMAKE_BINARY_DIR}/debian/python/_paths.py
  "# The Debian package's module loads libzul by its soname, wherever the loader finds it.\n"
  "LIBRARY = \"libzul.so.${ZUL_SOVERSION}\"\n")
install(FILES python/zul/__init__.py ${CMAKE_BINARY_DIR}/debian/python/_paths.py
  DESTINATION ${ZUL_DEB_PYTHON_DIR}/zul COMPONENT python_package EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zul)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZUL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZUL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)  # one package per component
# The program's package holds every install rule without a component ("Unspecified").
set(CPACK_COMPONENTS_ALL Unspecified library development python_package)

# Each description's first line is its package's synopsis; Debian wants the lines within 80
# columns, the space before each included. (CPACK_PACKAGE_DESCRIPTION_SUMMARY stays unset:
# cpack would put that one synopsis above every package's description.)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME zul)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "command-line file archiver for .ZUL archives
zul keeps many files in one archive file, each stored, run-length packed,
Huffman squeezed or 12-bit LZW crunched, whichever is smallest. It reads and
writes archives in a fixed, byte-exact format with 8.3 upper-case names, and
maps that world onto POSIX.")

# The library package is named for its soname (libzul.so.0.1: libzul0.1), so that a
# release whose interface changes, and with it the soname, installs beside this one.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${ZUL_DEB_LIBRARY})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library for reading and writing .ZUL archives
libzul is the core of the zul archiver without its command line: it lists,
reads, writes and copies the entries of .ZUL archives, packed exactly as zul
packs them, through a C interface.
.
This package holds the shared library.")
# Its shlibs file: a program built against this version needs at least this version (the
# library is the only package with a shared object).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is brought up to date by libc's ldconfig trigger, not by maintainer
# scripts: cmake/deb_trigger.cmake swaps cpack's ldconfig scripts for the trigger after the
# packages are made (with dpkg-deb; without it the scripts stay, which work as well).
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/docs/debian/triggers)
find_program(ZUL_DPKG_DEB dpkg-deb)
if(ZUL_DPKG_DEB)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_trigger.cmake)
  set(CPACK_ZUL_DPKG_DEB ${ZUL_DPKG_DEB})
  set(CPACK_ZUL_LIBRARY_PACKAGE ${ZUL_DEB_LIBRARY})
endif()

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzul-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files of libzul, the .ZUL archive library
libzul is the core of the zul archiver without its command line: it lists,
reads, writes and copies the entries of .ZUL archives, packed exactly as zul
packs them, through a C interface.
.
This package holds the C and C++ headers, the static library, the CMake
package (find_package(zul)) and the pkg-config file zul.pc.")
# The headers and the libzul.so link are of this very version of the library.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)

set(CPACK_DEBIAN_PYTHON_PACKAGE_PACKAGE_NAME python3-zul)
set(CPACK_DEBIAN_PYTHON_PACKAGE_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DESCRIPTION "Python 3 module for reading and writing .ZUL archives
The module zul opens, lists, reads and creates .ZUL archives through libzul's
C interface (with ctypes): entries are objects with their name, sizes,
method and stamp, and failures are exceptions with libzul's status.")
# Any version of the library from this one on, of this soname: a package of every
# architecture must not ask for the exact version of one that is built per architecture.
set(CPACK_DEBIAN_PYTHON_PACKAGE_PACKAGE_DEPENDS
  "python3:any, ${ZUL_DEB_LIBRARY} (>= ${PROJECT_VERSION})")

# The dependencies on system libraries are read from the binaries by dpkg-shlibdeps
# (package dpkg-dev), which gives the versions too; without it they are named by hand,
# unversioned.
find_program(ZUL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZUL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
