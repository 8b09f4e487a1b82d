# Compiler cache: when ccache is installed, every compile goes through it (the native, sanitizer
# and MinGW builds alike). Its cache lives in ccache's per-user folder, outside the clone, so a
# fresh clone on a machine that has built the project before compiles almost nothing.
#
# Clones sit in different folders: paths under the source tree are rewritten relative to it
# (CCACHE_BASEDIR), the working directory is left out of the hash (CCACHE_NOHASHDIR) and the
# debug information names the source tree as "." so that the objects of two clones are the same.
# CORVANTIS_CCACHE=OFF builds without it.
option(CORVANTIS_CCACHE "Compile through ccache when it is installed" ON)
if(CORVANTIS_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(CORVANTIS_CCACHE_PROGRAM ccache)
  if(CORVANTIS_CCACHE_PROGRAM)
    # The clone's root, also for projects configured from a subfolder (fuzz/).
    get_filename_component(_corvantis_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
    set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${_corvantis_root} CCACHE_NOHASHDIR=1
                  CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
                  ${CORVANTIS_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    add_compile_options(-fdebug-prefix-map=${_corvantis_root}=. -fdebug-prefix-map=${CMAKE_BINARY_DIR}=./build)
  endif()
endif()
