# Sourced by the build scripts: compiler-cache settings that let clones in other folders
# (CI clones afresh every run) share cached objects.
#
# With a base folder ccache hands the compiler paths relative to the build folder, and the
# top-level CMakeLists.txt maps that form out of __FILE__ too. ccache does not hash where a
# -fmacro-prefix-map maps from, so these objects get a namespace of their own, apart from
# any made before that mapping existed.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
export CCACHE_NAMESPACE=tesk-tree-relative
