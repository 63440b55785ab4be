# Compiler cache for every build of this tree (tests, sanitizers, release).
#
# Paths under the checkout are rewritten relative to the build folder and the
# working directory is left out of the hash, so a fresh clone elsewhere on the
# same machine reuses the objects that the working tree already built. The
# cache is sized to hold the plain, sanitizer and release builds at once.
# Switch it off with -DSAYLOOM_CCACHE=OFF.
option(SAYLOOM_CCACHE "Use ccache when it is installed" ON)
set(SAYLOOM_CCACHE_SIZE "24G" CACHE STRING "Size limit of the compiler cache")

find_program(SAYLOOM_CCACHE_PROGRAM ccache)
if(SAYLOOM_CCACHE AND SAYLOOM_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(SAYLOOM_CCACHE_ENV
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=true
      CCACHE_MAXSIZE=${SAYLOOM_CCACHE_SIZE}
      # Precompiled headers: the defines and __TIME__ checks would otherwise
      # make every unit that uses one uncacheable.
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${SAYLOOM_CCACHE_ENV} ${SAYLOOM_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
