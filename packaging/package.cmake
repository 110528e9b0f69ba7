# What `cmake --install` puts beside the program, and the Debian package made of it
# (`cpack -G DEB` in the build directory; scripts/check-package builds and checks it).

# The manual page, with the project's version in its title line.
set(man_page ${PROJECT_BINARY_DIR}/s3-smoke.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/s3-smoke.1.in ${man_page} @ONLY)
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Depends comes from dpkg-shlibdeps (dpkg-dev) when it is there.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME s3-smoke)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "s3-smoke maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "smoke test for an S3-compatible object store")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Drives one create-read-update-list-delete cycle on one fresh object in the bucket "
       "crud-test and prints one timed line per step for a log collector; exit status 0 or 1.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_STRIP_FILES ON)
find_program(S3SMOKE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(S3SMOKE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libcurl4, libgcc-s1, libpugixml1v5, libssl3, libstdc++6")
endif()
include(CPack)
