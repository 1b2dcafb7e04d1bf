# Sourced by the scripts that build: every CMake and colcon build under them (the project, the
# sanitizer build, the test workspaces) reuses what an earlier build of the same sources made,
# in this checkout or in another one on the machine.
#
# Compilers run through ccache when the machine has it. CMake takes the launchers from the
# environment when a build folder is first configured.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  # Paths inside the checkout are hashed relative to it, so that a fresh clone elsewhere hits the
  # entries an earlier clone left. Builds with debug information (the sanitizer build) would
  # otherwise hash the working directory too; their debug information names the folder of the
  # build that first compiled a file.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd -P)}" CCACHE_NOHASHDIR=1
fi
# brivel_msgs keeps what its generators wrote under a digest of their inputs (generate.py); set
# to nothing or to off (no, false, 0, in any case), it keeps nothing; BRIVEL_GENERATE_CACHE_SIZE
# bounds it (1G unless set).
export BRIVEL_GENERATE_CACHE="${BRIVEL_GENERATE_CACHE-${XDG_CACHE_HOME:-$HOME/.cache}/brivel/generated}"
