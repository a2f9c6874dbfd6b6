# Installation and the Debian package.
#
# Two layouts from one build:
#
#  - `cmake --install BUILD --prefix DOORDIR` makes DOORDIR a door directory:
#    DOORDIR/vexograph (the door) and DOORDIR/vexograph-sysop (the sysop's
#    tool). The door keeps its data files beside the real path of its
#    program, so they live in DOORDIR too. Installing again updates the two
#    programs and leaves the wall, the log, the statistics and the control
#    files as they are.
#
#  - `cpack` (in BUILD) makes a Debian package: the door under
#    /usr/lib/vexograph, where nothing is ever written, the tool on PATH as
#    /usr/bin/vexograph-sysop, the README, copyright, changelog and examples
#    under /usr/share/doc/vexograph, manual pages and bash completion.
#    `lintian` holds it to Debian's rules (tests/sysop: the package test).
#    `vexograph-sysop setup DOORDIR` then gives each door directory a copy
#    of the door of its own.

# A door directory has no default: /usr/local (CMake's) would scatter a
# door's data files among other programs. The check runs first, and only for
# the door directory layout, never while the package is put together.
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    message(FATAL_ERROR
      "Name the door directory to install into: cmake --install <build> --prefix /path/to/doors/vexograph "
      "(the door keeps its data beside its program). For a system-wide install build the Debian package "
      "with cpack instead.")
  endif()
]] COMPONENT doordir)

install(TARGETS vexograph RUNTIME DESTINATION . COMPONENT doordir)
if(TARGET vexograph-sysop)
  install(TARGETS vexograph-sysop RUNTIME DESTINATION . COMPONENT doordir)
endif()

install(TARGETS vexograph RUNTIME DESTINATION lib/vexograph COMPONENT package EXCLUDE_FROM_ALL)
# Beside the packaged door only: the door refuses to run where it finds it.
install(FILES packaging/VEXOGRAM.PKG DESTINATION lib/vexograph COMPONENT package EXCLUDE_FROM_ALL)
if(TARGET vexograph-sysop)
  install(TARGETS vexograph-sysop RUNTIME DESTINATION bin COMPONENT package EXCLUDE_FROM_ALL)
endif()
install(FILES README.md DESTINATION share/doc/vexograph COMPONENT package EXCLUDE_FROM_ALL)
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/images)
  install(DIRECTORY docs/images DESTINATION share/doc/vexograph/docs COMPONENT package EXCLUDE_FROM_ALL)
endif()
# The stand-in BBS launchers, to try a door directory before the BBS is set up.
install(DIRECTORY sysop/examples/ DESTINATION share/doc/vexograph/examples COMPONENT package EXCLUDE_FROM_ALL
        USE_SOURCE_PERMISSIONS)
install(FILES packaging/copyright DESTINATION share/doc/vexograph COMPONENT package EXCLUDE_FROM_ALL)
# The static door (VEXOGRAPH_STATIC) as lintian sees it: on purpose.
if(VEXOGRAPH_STATIC)
  install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME vexograph
          COMPONENT package EXCLUDE_FROM_ALL)
endif()
install(FILES sysop/completion/vexograph-sysop.bash DESTINATION share/bash-completion/completions
        RENAME vexograph-sysop COMPONENT package EXCLUDE_FROM_ALL)

# Who answers for the package: a setting for whoever builds it, so that no
# made-up person stands in the field. The default names the project and an
# address that plainly reaches nobody (.invalid).
set(VEXOGRAPH_MAINTAINER "VEXoGRAPH <packages@vexograph.invalid>" CACHE STRING
    "the Debian package's maintainer: Name <address>")

# The manual pages, and the package's changelog, compressed as Debian keeps
# them (gzip -n: no name or time inside, so a rebuild gives the same bytes).
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(VEXOGRAPH_GZIPPED)
foreach(source docs/man/vexograph.1 docs/man/vexograph-sysop.1 docs/man/vexonet.5 ${PROJECT_BINARY_DIR}/packaging/changelog)
  get_filename_component(name ${source} NAME)
  get_filename_component(path ${source} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  set(gzipped ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${gzipped} COMMAND gzip -9nc ${path} > ${gzipped} DEPENDS ${path} VERBATIM)
  list(APPEND VEXOGRAPH_GZIPPED ${gzipped})
endforeach()
add_custom_target(vexograph_gzipped ALL DEPENDS ${VEXOGRAPH_GZIPPED})
install(FILES ${PROJECT_BINARY_DIR}/packaging/vexograph.1.gz ${PROJECT_BINARY_DIR}/packaging/vexograph-sysop.1.gz
        DESTINATION share/man/man1 COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/packaging/vexonet.5.gz DESTINATION share/man/man5 COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/vexograph
        COMPONENT package EXCLUDE_FROM_ALL)
# A door directory gets the pages too: `man -l DOORDIR/man/vexograph-sysop.1`.
install(FILES docs/man/vexograph.1 docs/man/vexograph-sysop.1 docs/man/vexonet.5 DESTINATION man COMPONENT doordir)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexograph)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "VEXoGRAPH")
set(CPACK_PACKAGE_CONTACT "${VEXOGRAPH_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-liner wall door for bulletin-board systems")
# The summary is the first line of the package's description; these lines follow it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A BBS door that shows callers a wall of the last 17 one-liners in one of\n"
  "fifteen colour effects beside the ten most prolific writers, and lets them\n"
  "add a line. The door is installed under /usr/lib/vexograph; the sysop's\n"
  "tool vexograph-sysop sets up door directories (each with a copy of the\n"
  "door, beside which it keeps its data), moderates the wall and checks the\n"
  "data files.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
find_program(VEXOGRAPH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VEXOGRAPH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What the programs need as built on Debian 12 (the tool: zlib through
  # libtelnet), when dpkg-shlibdeps is not there to work it out.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11), zlib1g (>= 1:1.1.4)")
endif()
# The stand-in BBS among the examples is a Python program.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
# Only the package layout goes into the package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL package)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
