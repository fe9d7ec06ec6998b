#!/usr/bin/env bash
# check_packages.sh BUILD_DIR [OUT_DIR]: makes the Debian packages of a build tree with cpack
# (into OUT_DIR, kept; else into a temporary directory, removed) and checks them as a user
# meets them:
#   - each package holds its own files and no others, its copyright and changelog among them;
#   - their control parts: names, architectures, dependencies, the library's shlibs file and
#     ldconfig trigger in place of maintainer scripts;
#   - unpacked together into a scratch root (dpkg -x), the README's C and C++ examples build
#     against the root through pkg-config (PKG_CONFIG_SYSROOT_DIR) and find_package
#     (CMAKE_PREFIX_PATH), shared and static, and run with LD_LIBRARY_PATH into it; the
#     root's zul tests what they wrote;
#   - the README's Python example runs from the root with Debian's python3 and loads the
#     root's library (left out when ZUL_SANITIZE_FLAGS is set: a library built with
#     sanitizers does not load into Python).
# Environment: CC and CXX (the compilers), CMAKE and CPACK (the tools, by default those on
# the path), ZUL_SANITIZE_FLAGS (for a build with sanitizers).
# Exits 77 when dpkg-deb is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }
cc=${CC:-cc} cxx=${CXX:-c++} san=${ZUL_SANITIZE_FLAGS:-} cmake=${CMAKE:-cmake} cpack=${CPACK:-cpack}

if [ $# -ge 2 ]; then
  out=$(mkdir -p "$2" && cd "$2" && pwd)
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/zulpkgXXXXXX")
  trap 'rm -rf "$out"' EXIT
fi
fail() { echo "!! $*"; exit 1; }

version=$(sed -n 's/^project(zul VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
major=${version%%.*} rest=${version#*.} minor=${rest%%.*}
soversion=$([ "$major" = 0 ] && echo "$major.$minor" || echo "$major")
libdir=usr/$(cache CMAKE_INSTALL_LIBDIR)
config=$(cache CMAKE_BUILD_TYPE | tr '[:upper:]' '[:lower:]')
lib=libzul$soversion
arch=$(dpkg --print-architecture)
py=usr/lib/python3/dist-packages/zul

rm -f "$out"/*.deb
(cd "$out" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >cpack.log 2>&1) ||
  { cat "$out/cpack.log"; fail "cpack failed"; }
rm -rf "$out/_CPack_Packages"

# The files (not directories) of a package, sorted, without the leading "./".
files_of() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed 's|^\./||' | grep -v -e '/$' -e '^$' | sort; }
docs() { printf '%s\n' "usr/share/doc/$1/changelog.gz" "usr/share/doc/$1/copyright"; }
expect_files() {  # PACKAGE FILE...: the package is there and holds exactly these files
  local deb=$out/$1 want
  [ -f "$deb" ] || { ls "$out"; fail "no package $1"; }
  shift
  want=$(printf '%s\n' "$@" | sort)
  [ "$(files_of "$deb")" = "$want" ] ||
    fail "$(basename "$deb") holds other files than it should:
$(diff <(echo "$want") <(files_of "$deb") || true)"
}
headers=$(cd "$src/include" && find zul -type f | sed 's|^|usr/include/|')

expect_files "zul_${version}_$arch.deb" usr/bin/zul usr/share/man/man1/zul.1.gz \
  usr/share/bash-completion/completions/zul usr/share/doc/zul/README.md \
  usr/share/doc/zul/format.md $(docs zul)
expect_files "${lib}_${version}_$arch.deb" "$libdir/libzul.so.$soversion" \
  "$libdir/libzul.so.$version" $(docs "$lib")
expect_files "libzul-dev_${version}_$arch.deb" $headers "$libdir/libzul.a" "$libdir/libzul.so" \
  "$libdir/cmake/zul/zulConfig.cmake" "$libdir/cmake/zul/zulConfigVersion.cmake" \
  "$libdir/cmake/zul/zulTargets.cmake" "$libdir/cmake/zul/zulTargets-$config.cmake" \
  "$libdir/pkgconfig/zul.pc" $(docs libzul-dev)
expect_files "python3-zul_${version}_all.deb" "$py/__init__.py" "$py/_paths.py" $(docs python3-zul)
[ "$(ls "$out"/*.deb | wc -l)" -eq 4 ] || { ls "$out"; fail "cpack made other packages"; }

# field DEB NAME: a control field of a package.
field() { dpkg-deb -f "$out/$1" "$2"; }
expect_field() {  # DEB NAME VALUE
  [ "$(field "$1" "$2")" = "$3" ] || fail "$1: $2 is \"$(field "$1" "$2")\", not \"$3\""
}
expect_field "zul_${version}_$arch.deb" Section utils
expect_field "${lib}_${version}_$arch.deb" Section libs
expect_field "libzul-dev_${version}_$arch.deb" Section libdevel
expect_field "libzul-dev_${version}_$arch.deb" Depends "$lib (= $version)"
expect_field "python3-zul_${version}_all.deb" Section python
expect_field "python3-zul_${version}_all.deb" Architecture all
expect_field "python3-zul_${version}_all.deb" Depends "python3:any, $lib (>= $version)"
for deb in "zul_${version}_$arch.deb" "${lib}_${version}_$arch.deb"; do
  # Matched on the whole text: `grep -q` ends at its match, and the writer it leaves behind
  # would fail the pipeline (pipefail) when its last bytes meet the closed pipe.
  [[ "$(field "$deb" Depends)" == *libc6* ]] || fail "$deb depends on no libc6"
done
# The library package: its shlibs file, and libc's ldconfig trigger where cpack would put
# maintainer scripts that run ldconfig.
control=$out/control
dpkg-deb --control "$out/${lib}_${version}_$arch.deb" "$control"
[ "$(cat "$control/shlibs")" = "libzul $soversion $lib (>= $version)" ] ||
  fail "the shlibs file is: $(cat "$control/shlibs")"
[ "$(cat "$control/triggers")" = "activate-noawait ldconfig" ] ||
  fail "the triggers file is: $(cat "$control/triggers")"
[ "$(ls "$control" | sort | tr '\n' ' ')" = "control md5sums shlibs triggers " ] ||
  fail "the library package's control part holds: $(ls "$control")"

root=$out/root job=$out/job
mkdir -p "$root" "$job"
for deb in "$out"/*.deb; do dpkg -x "$deb" "$root"; done
# The examples, word for word from the README: the block after the line "```c", "```cpp",
# "```python", up to the next "```".
example() { awk -v open="\`\`\`$1" '$0 == open { on = 1; next } on && /^```/ { exit } on' "$src/README.md"; }
example c > "$job/notes.c"
example cpp > "$job/notes.cpp"
example python > "$job/notes.py"
for f in notes.c notes.cpp notes.py; do [ -s "$job/$f" ] || fail "README.md has no example for $f"; done
cp "$src/README.md" "$job/"

export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/$libdir/pkgconfig
unset PKG_CONFIG_PATH
pc() { pkg-config "$@" zul; }
[ "$(pc --modversion)" = "$version" ] || fail "pkg-config finds zul $(pc --modversion)"
# shellcheck disable=SC2046  # pkg-config's words are meant to split
{
  "$cc" -std=c11 -Wall -Wextra -Werror $san "$job/notes.c" -o "$job/notes_c" $(pc --cflags --libs)
  "$cc" -std=c11 -Wall -Wextra -Werror $san "$job/notes.c" -o "$job/notes_c_static" $(pc --cflags) \
    "$root/$libdir/libzul.a" $(pc --static --libs | sed 's/-lzul//')
  "$cxx" -std=c++17 -Wall -Wextra -Werror $san "$job/notes.cpp" -o "$job/notes_cxx" $(pc --cflags --libs)
} || fail "the README's examples do not build with pkg-config"
mkdir -p "$job/cmake"
cat > "$job/cmake/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(notes LANGUAGES CXX)
find_package(zul $version REQUIRED)
add_executable(notes_cmake ../notes.cpp)
target_link_libraries(notes_cmake PRIVATE zul::zul)
add_executable(notes_cmake_static ../notes.cpp)
target_link_libraries(notes_cmake_static PRIVATE zul::zul_static)
EOF
{
  "$cmake" -S "$job/cmake" -B "$job/cmake/build" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" &&
  "$cmake" --build "$job/cmake/build"
} > "$job/cmake.log" 2>&1 || { cat "$job/cmake.log"; fail "the C++ example does not build with find_package"; }
grep -q "zul_DIR:PATH=$root/$libdir/cmake/zul" "$job/cmake/build/CMakeCache.txt" ||
  fail "find_package found another zul: $(grep zul_DIR "$job/cmake/build/CMakeCache.txt")"

export LD_LIBRARY_PATH=$root/$libdir
for program in notes_c notes_c_static notes_cxx cmake/build/notes_cmake cmake/build/notes_cmake_static; do
  rm -f "$job/notes.zul"
  (cd "$job" && "./$program") > "$job/said" 2>&1 || { cat "$job/said"; fail "$program failed"; }
  grep -q '^HELLO.TXT ' "$job/said" && grep -q '^README.MD ' "$job/said" ||
    { cat "$job/said"; fail "$program did not list its archive"; }
  [ "$("$root/usr/bin/zul" t "$job/notes")" = "File HELLO.TXT is okay
File README.MD is okay
No errors detected" ] || fail "zul t finds fault with the archive of $program"
done
for program in notes_c notes_cxx cmake/build/notes_cmake; do
  loads=$(ldd "$job/$program")
  [[ "$loads" == *"libzul.so.$soversion => $root/$libdir/libzul.so.$soversion "* ]] ||
    fail "$program does not load the root's library: $loads"
done

if [ -z "$san" ]; then
  python=/usr/bin/python3
  [ -x "$python" ] || fail "no $python"
  rm -f "$job/notes.zul"
  (cd "$job" && env -u ZUL_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" "$python" notes.py) \
    > "$job/said" 2>&1 || { cat "$job/said"; fail "the README's Python example failed"; }
  grep -q '^HELLO.TXT ' "$job/said" && grep -q '^True 0 ' "$job/said" ||
    { cat "$job/said"; fail "the README's Python example said other things"; }
  where=$(cd "$job" && env -u ZUL_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" "$python" -c \
    'import zul; print(zul.__file__); print([l.split()[-1] for l in open("/proc/self/maps") if "libzul" in l][0])')
  [ "$where" = "$root/$py/__init__.py
$root/$libdir/libzul.so.$version" ] || fail "the module or its library is not the root's: $where"
fi
echo "the packages hold what they should; the README's examples build and run against them"
