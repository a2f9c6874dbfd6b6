# cmake/views.cmake -- what each part of the program may include, as a fact
# of the build: a view is a directory in the build tree holding links to the
# headers a part may see, under their usual names ("platform/platform.h"),
# and that part is compiled with the view as its only include root beside
# the system's. A header left out of a view is simply not found: a door room
# that includes platform/host/files.h, or the PC model a host header, does
# not compile.
#
# vexograph_view(<name> <header or glob, relative to the source tree> ...)
# makes ${CMAKE_BINARY_DIR}/views/<name> anew at each configure and sets
# VEXOGRAPH_VIEW_<name> to it. Only files are linked, never directories, so
# that removing a view can never reach into the source tree.
function(vexograph_view name)
  set(root ${CMAKE_BINARY_DIR}/views/${name})
  file(REMOVE_RECURSE ${root})
  foreach(pattern ${ARGN})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${pattern})
    if(NOT headers)
      message(FATAL_ERROR "view ${name}: nothing matches ${pattern}")
    endif()
    foreach(header ${headers})
      get_filename_component(folder ${root}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
    endforeach()
  endforeach()
  set(VEXOGRAPH_VIEW_${name} ${root} PARENT_SCOPE)
endfunction()
