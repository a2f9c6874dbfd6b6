# cmake/telnet.cmake -- Debian's libtelnet (libtelnet-dev) for the door's
# ",telnet" lines, as the imported target Vexograph::Telnet.
#
# The archive is linked, not the shared library: the door is copied into door
# directories and run by BBS packages on machines that need not have
# libtelnet2, and a static door build takes it as it is. libtelnet's MCCP
# support pulls in zlib.
if(NOT TARGET Vexograph::Telnet)
  find_path(TELNET_INCLUDE_DIR libtelnet.h)
  find_library(TELNET_ARCHIVE NAMES libtelnet.a)
  if(NOT TELNET_INCLUDE_DIR OR NOT TELNET_ARCHIVE)
    message(FATAL_ERROR "libtelnet not found: install Debian's libtelnet-dev (scripts/need-packages.sh libtelnet-dev)")
  endif()
  # A static program (the door, with VEXOGRAPH_STATIC_LINK set on it) takes
  # zlib's archive; everything else the shared library (zlib1g-dev has both).
  find_package(ZLIB REQUIRED)
  set(telnet_zlib ZLIB::ZLIB)
  if(VEXOGRAPH_STATIC)
    find_library(ZLIB_ARCHIVE NAMES libz.a)
    if(NOT ZLIB_ARCHIVE)
      message(FATAL_ERROR "zlib's archive libz.a not found: install Debian's zlib1g-dev")
    endif()
    set(telnet_zlib "$<IF:$<BOOL:$<TARGET_PROPERTY:VEXOGRAPH_STATIC_LINK>>,${ZLIB_ARCHIVE},ZLIB::ZLIB>")
  endif()
  add_library(Vexograph::Telnet STATIC IMPORTED)
  set_target_properties(Vexograph::Telnet PROPERTIES
    IMPORTED_LOCATION ${TELNET_ARCHIVE}
    INTERFACE_INCLUDE_DIRECTORIES ${TELNET_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES ${telnet_zlib})
endif()
