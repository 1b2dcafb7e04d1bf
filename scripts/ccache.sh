# Sourced by the scripts that build: every CMake and colcon build under them (the project, the
# sanitizer build, the test workspaces) compiles through ccache when the machine has it. CMake
# takes the launchers from the environment when a build folder is first configured.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  # Paths inside the checkout are hashed relative to it, so that a fresh clone elsewhere hits the
  # entries an earlier clone left.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd -P)}"
fi
