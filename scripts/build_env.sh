# Sourced by the build scripts: compile through ccache when it is there, so
# that the four builds of a test run, and a second clone of the repository,
# compile only what changed. Paths are hashed relative to the checkout.
if command -v ccache > /dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
