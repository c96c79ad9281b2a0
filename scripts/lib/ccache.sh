# Sourced by the build scripts: compiler launcher arguments for ccache when it
# is installed (empty otherwise). Paths below the repository root are hashed
# relative to it, so worktrees and fresh clones share cache entries.
qx_ccache_args=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$root"
  qx_ccache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
