# Read by cpack when it runs: the Depends of the Debian package are the
# libraries the loader opens (written by the build) plus Qt's run-time plugins;
# dpkg-shlibdeps adds the linked ones.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT EXISTS "${CPACK_PIVORA_LOADER_DEPENDS}")
    message(FATAL_ERROR "${CPACK_PIVORA_LOADER_DEPENDS} is missing: build the project first")
  endif()
  file(STRINGS "${CPACK_PIVORA_LOADER_DEPENDS}" loader_depends LIMIT_COUNT 1)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${loader_depends}, ${CPACK_PIVORA_PLUGIN_DEPENDS}")
endif()
