# What `cmake --install` puts beside the program, and the Debian package made of it
# (`cpack -G DEB` in the build directory; scripts/check-package builds and checks it).

# The manual page, with the project's version in its title line, and the changelog, both
# compressed as Debian wants them: at the highest level, without a name or time stamp inside,
# so that the same sources give the same bytes.
find_program(S3SMOKE_GZIP gzip REQUIRED)
set(man_page ${PROJECT_BINARY_DIR}/s3-smoke.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/s3-smoke.1.in ${man_page} @ONLY)
set(exporter_man_page ${PROJECT_BINARY_DIR}/s3-smoke-exporter.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/s3-smoke-exporter.1.in ${exporter_man_page} @ONLY)
set(changelog ${PROJECT_BINARY_DIR}/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${changelog} COPYONLY)
add_custom_command(OUTPUT ${man_page}.gz ${exporter_man_page}.gz ${changelog}.gz
                   COMMAND ${S3SMOKE_GZIP} -9 -n -k -f ${man_page} ${exporter_man_page} ${changelog}
                   DEPENDS ${man_page} ${exporter_man_page} ${changelog}
                   COMMENT "Compressing the manual pages and the changelog")
add_custom_target(docs ALL DEPENDS ${man_page}.gz ${exporter_man_page}.gz ${changelog}.gz)

# The changelog's latest entry names the version being released; one that names another
# version means a release without its entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^s3-smoke \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with \"${changelog_head}\": "
                      "give version ${PROJECT_VERSION} its entry at the top")
endif()

# The exporter, the package's second program, beside s3-smoke.
install(TARGETS s3-smoke-exporter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man_page}.gz ${exporter_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${changelog}.gz
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The operators' examples (schedules, metrics, log collection) as the README names them, to copy
# and adapt: documents, so none is executable here (install s3-smoke-push with -m 0755).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/contrib/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Depends comes from dpkg-shlibdeps (dpkg-dev), which reads the libraries the binary links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME s3-smoke)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A project address of its own: the package is not made by a person, nor on this machine.
set(CPACK_PACKAGE_CONTACT "s3-smoke maintainers <maintainers@s3-smoke.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "smoke test for an S3-compatible object store")
# The extended description (CPack puts the summary before it), in lines of at most 80
# characters as Debian's tools show them.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Drives one create-read-update-list-delete cycle on one fresh object in the\n"
       "bucket crud-test of an S3-compatible store, signed with AWS Signature\n"
       "Version 4, and prints one timed line per step for a log collector.\n"
       "The exit status is 0 after a complete cycle and 1 after any failure.\n"
       "s3-smoke-exporter runs the same cycle against the stores its YAML\n"
       "configuration names, one probe per Prometheus scrape of /probe?target=NAME.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
find_program(S3SMOKE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(S3SMOKE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libcurl4, libgcc-s1, libmicrohttpd12, libpugixml1v5, "
                                   "libssl3, libstdc++6, libyaml-cpp0.7")
endif()
include(CPack)
