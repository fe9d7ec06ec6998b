# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS): the library package
# gets libc's ldconfig trigger (docs/debian/triggers, already in its control part) in place of
# the postinst and postrm scripts cpack writes to run ldconfig itself, as Debian asks of a
# library. dpkg-deb unpacks the package whole and builds it again, owned by root.
foreach(deb ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^${CPACK_ZUL_LIBRARY_PACKAGE}_.*\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${CPACK_ZUL_DPKG_DEB} --raw-extract ${deb} ${tree}
    RESULT_VARIABLE failed)
  if(NOT failed)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    if(NOT EXISTS ${tree}/DEBIAN/triggers)
      message(FATAL_ERROR "${name} has no triggers file")
    endif()
    execute_process(COMMAND ${CPACK_ZUL_DPKG_DEB} --root-owner-group -Zgzip --build ${tree} ${deb}
      OUTPUT_QUIET RESULT_VARIABLE failed)
  endif()
  file(REMOVE_RECURSE ${tree})
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not put the ldconfig trigger into ${name}")
  endif()
endforeach()
