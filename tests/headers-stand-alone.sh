#!/bin/sh
# Every header of the project compiles on its own with nothing but the source
# tree: the flags of compile_flags.txt (which editors and language servers use
# when no build is configured), run from the source root. A header that needs
# a build tree, a generated include folder or another header included before
# it fails here. A public header (include/) is installed and may include only
# public headers: it compiles without the source root on the include path.
# Usage: headers-stand-alone.sh <C++ compiler> <source root>
set -eu
compiler=$1
cd "$2"
flags=$(tr '\n' ' ' < compile_flags.txt)
public_flags=$(grep -vx -- '-I\.' compile_flags.txt | tr '\n' ' ')
failed=0
for header in $(git ls-files 'include/*.h' 'platform/*.h' 'ini/*.h' 'auth/*.h' 'tool/*.h' 2>/dev/null ||
                find include platform ini auth tool -name '*.h'); do
  case $header in
    include/*) header_flags=$public_flags ;;
    *) header_flags=$flags ;;
  esac
  # shellcheck disable=SC2086
  if ! "$compiler" $header_flags -fsyntax-only "$header"; then
    echo "does not compile on its own from the source tree: $header" >&2
    failed=1
  fi
done
exit $failed
