# libzul: the layers below the command line (host, base, codec, archive and lib's API) as
# one static and one shared library, with their header (include/zul/), a CMake package
# (find_package(zul): zul::zul, zul::zul_static) and a pkg-config file (zul.pc).
#
# The libraries are made of the very objects the zul program links, so those layers are
# compiled position-independent, with only the API visible (ZUL_API in the header). Hidden
# symbols cannot be interposed, so the compiler inlines and calls them directly as before:
# the program loses nothing to -fPIC.
set(ZUL_CORE_LAYERS zul_host zul_base zul_codec zul_archive zul_lib)
set_target_properties(${ZUL_CORE_LAYERS} PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

find_package(Threads REQUIRED)
set(ZUL_CORE_OBJECTS)
foreach(layer ${ZUL_CORE_LAYERS})
  list(APPEND ZUL_CORE_OBJECTS $<TARGET_OBJECTS:${layer}>)
endforeach()

# The shared library's name carries the minor version while the major one is 0: an
# interface that may still change between 0.x releases must not load under an old name.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(ZUL_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
  set(ZUL_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

add_library(zul_static STATIC ${ZUL_CORE_OBJECTS})
add_library(zul_shared SHARED ${ZUL_CORE_OBJECTS})
set_target_properties(zul_static PROPERTIES OUTPUT_NAME zul EXPORT_NAME zul_static)
set_target_properties(zul_shared PROPERTIES OUTPUT_NAME zul EXPORT_NAME zul
  VERSION ${PROJECT_VERSION} SOVERSION ${ZUL_SOVERSION})
foreach(target zul_static zul_shared)
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PRIVATE Threads::Threads)
endforeach()
# The shared library exports the C interface alone, zul_* under the version node ZUL_0
# (src/lib/libzul.map); tests/lib/symbols.txt lists those names and a test holds the two
# together, so an export cannot come or go unnoticed.
set(ZUL_VERSION_SCRIPT ${CMAKE_SOURCE_DIR}/src/lib/libzul.map)
target_link_options(zul_shared PRIVATE LINKER:--version-script=${ZUL_VERSION_SCRIPT})
set_property(TARGET zul_shared APPEND PROPERTY LINK_DEPENDS ${ZUL_VERSION_SCRIPT})
# Every symbol the shared library needs is in it or in the system's libraries (the
# sanitizers' runtime is left to the program that loads it).
if(NOT ZUL_SANITIZE)
  target_link_options(zul_shared PRIVATE LINKER:--no-undefined)
endif()

# Two components, as Debian splits a library (cmake/package.cmake): "library" is what a
# program linked to libzul needs at run time (libzul.so.<version> and its soname link);
# "development" is what building one needs (the headers, libzul.a, the libzul.so link, the
# CMake package and zul.pc).
install(TARGETS zul_static zul_shared EXPORT zulTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/zul DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(ZUL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zul)
install(EXPORT zulTargets NAMESPACE zul:: DESTINATION ${ZUL_CMAKE_DIR} COMPONENT development)
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/zulConfig.cmake.in ${CMAKE_BINARY_DIR}/zulConfig.cmake
  INSTALL_DESTINATION ${ZUL_CMAKE_DIR})
# 0.x releases promise nothing to each other: a request for 0.1 is met by 0.1.x only.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(ZUL_COMPATIBILITY SameMinorVersion)
else()
  set(ZUL_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zulConfigVersion.cmake
  COMPATIBILITY ${ZUL_COMPATIBILITY})
install(FILES ${CMAKE_BINARY_DIR}/zulConfig.cmake ${CMAKE_BINARY_DIR}/zulConfigVersion.cmake
  DESTINATION ${ZUL_CMAKE_DIR} COMPONENT development)

# zul.pc finds its prefix from where it lies (${pcfiledir}), so an installation under any
# prefix (cmake --install --prefix, DESTDIR) describes itself.
set(ZUL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZUL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ZUL_PC_UP /prefix/${ZUL_PKGCONFIG_DIR} /prefix)  # ../.. for lib/pkgconfig
  string(REGEX REPLACE "/$" "" ZUL_PC_UP "${ZUL_PC_UP}")
  set(ZUL_PC_PREFIX "\${pcfiledir}/${ZUL_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ZUL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ZUL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/zul.pc.in ${CMAKE_BINARY_DIR}/zul.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zul.pc DESTINATION ${ZUL_PKGCONFIG_DIR} COMPONENT development)

# The Python module (python/zul/), component "python": ctypes over the shared library, so it
# needs no build step. It goes under the prefix's Python path (ZUL_PYTHON_DIR, by default
# what this Python's sysconfig gives for a prefix, such as lib/python3.11/site-packages),
# with a _paths.py that tells it where libzul.so lies from there.
find_package(Python3 COMPONENTS Interpreter QUIET)
set(ZUL_PYTHON_DEFAULT lib/python3/dist-packages)
if(Python3_Interpreter_FOUND)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c
    "import sysconfig; print(sysconfig.get_path('purelib', 'posix_prefix', {'base': '.', 'platbase': '.'}).removeprefix('./'))"
    OUTPUT_VARIABLE ZUL_PYTHON_FOUND OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE py_result)
  if(py_result EQUAL 0 AND ZUL_PYTHON_FOUND)
    set(ZUL_PYTHON_DEFAULT ${ZUL_PYTHON_FOUND})
  endif()
endif()
set(ZUL_PYTHON_DIR ${ZUL_PYTHON_DEFAULT} CACHE STRING
  "Where the Python module goes, under the prefix unless absolute")
if(IS_ABSOLUTE "${ZUL_PYTHON_DIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZUL_PY_LIBRARY "${CMAKE_INSTALL_FULL_LIBDIR}/libzul.so.${ZUL_SOVERSION}")
else()
  file(RELATIVE_PATH ZUL_PY_LIBRARY /prefix/${ZUL_PYTHON_DIR}/zul
    /prefix/${CMAKE_INSTALL_LIBDIR}/libzul.so.${ZUL_SOVERSION})
endif()
file(WRITE ${CMAKE_BINARY_DIR}/python/_paths.py
  "# Where libzul.so lies, relative to this folder (written by cmake --install).\n"
  "LIBRARY = \"${ZUL_PY_LIBRARY}\"\n")
install(FILES python/zul/__init__.py ${CMAKE_BINARY_DIR}/python/_paths.py
  DESTINATION ${ZUL_PYTHON_DIR}/zul COMPONENT python)
