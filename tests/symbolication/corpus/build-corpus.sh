#!/usr/bin/env bash
# Builds a dSYM from a generated corpus (generate-corpus.py) with the local LLVM toolchain, the
# same way the Mach-O fixtures are built (clang for Apple targets, ld64.lld, dsymutil), at -O2.
#
#   build-corpus.sh <outdir> <Name> <units> <functions-per-unit> <dwarf-version> <arch>...
#
# arch is x86_64 or arm64; several make a fat file. Writes <outdir>/<Name>.app.dSYM and, last,
# <outdir>/<Name>.stamp. Compiles two units at a time. Tools: CLANG, LD64, DSYMUTIL, LIPO.
# With KIND=object it writes <outdir>/<Name>.o instead: the first unit's objects (fat when
# several archs), whose DWARF the linker and dsymutil have not touched.
set -euo pipefail

out=${1:?usage: build-corpus.sh <outdir> <Name> <units> <per-unit> <dwarf> <arch>...}
name=$2
units=$3
per_unit=$4
dwarf=$5
shift 5
archs=("$@")
here=$(cd "$(dirname "$0")" && pwd)
stub=$here/../../fixtures/src/system-stub.tbd
CLANG=${CLANG:-clang-14}
LD64=${LD64:-ld64.lld-14}
DSYMUTIL=${DSYMUTIL:-dsymutil-14}
LIPO=${LIPO:-llvm-lipo-14}

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/$name.stamp"
work=$out/$name.build
src=$work/src
mkdir -p "$work/tools"
ln -sf "$(command -v "$LIPO")" "$work/tools/lipo" # dsymutil calls lipo for fat files
python3 "$here/generate-corpus.py" "$src" "$units" "$per_unit"
mapfile -t sources < "$src/sources.txt"

triple_of() {
    case "$1" in
    x86_64) echo x86_64-apple-macos10.11 ;;
    arm64) echo arm64-apple-macos11.0 ;;
    *) echo "unknown arch $1" >&2; exit 1 ;;
    esac
}
version_of() {
    case "$1" in
    x86_64) echo 10.11.0 ;;
    arm64) echo 11.0.0 ;;
    esac
}

compile_one() { # <triple> <source> <object>
    local lang=()
    case "$2" in *.cpp) lang=(-std=c++17) ;; esac
    "$CLANG" -target "$1" -g -O2 "-gdwarf-$dwarf" -fno-exceptions -fno-rtti \
        -ffreestanding -nostdinc++ "${lang[@]}" -c "$src/$2" -o "$3"
}

if [ "${KIND:-dsym}" = object ]; then
    objects=()
    for arch in "${archs[@]}"; do
        compile_one "$(triple_of "$arch")" "${sources[0]}" "$work/$name-$arch.o"
        objects+=("$work/$name-$arch.o")
    done
    if [ "${#objects[@]}" -gt 1 ]; then
        "$LIPO" -create "${objects[@]}" -output "$out/$name.o"
    else
        cp "${objects[0]}" "$out/$name.o"
    fi
    touch "$out/$name.stamp"
    exit 0
fi

slices=()
for arch in "${archs[@]}"; do
    objdir=$work/obj-$arch
    mkdir -p "$objdir"
    triple=$(triple_of "$arch")
    objects=()
    for source in "${sources[@]}"; do
        object=$objdir/${source%.*}.o
        objects+=("$object")
        if [ "$object" -nt "$src/$source" ] && [ "$object" -nt "$src/corpus_common.h" ]; then
            continue
        fi
        compile_one "$triple" "$source" "$object" &
        # two compilers at a time
        while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n; done
    done
    wait
    slice=$work/$name-$arch
    "$LD64" -arch "$arch" -platform_version macos "$(version_of "$arch")" "$(version_of "$arch")" \
        -e _main -o "$slice" "${objects[@]}" "$stub" 2> "$work/link-$arch.log" || {
        cat "$work/link-$arch.log" >&2
        exit 1
    }
    slices+=("$slice")
done

binary=$work/$name
if [ "${#slices[@]}" -gt 1 ]; then
    "$LIPO" -create "${slices[@]}" -output "$binary"
else
    cp "${slices[0]}" "$binary"
fi
rm -rf "$out/$name.app.dSYM"
PATH="$work/tools:$PATH" "$DSYMUTIL" "$binary" -o "$out/$name.app.dSYM" 2> "$work/dsymutil.log" || {
    cat "$work/dsymutil.log" >&2
    exit 1
}
touch "$out/$name.stamp"
