#!/usr/bin/env bash
# The layers' one rule, over every #include "..." of the program's code: the windows may use the
# command line, the engine and the OS layer; the command line the engine and the OS layer; the
# engine the OS layer; the OS layer nothing but itself. Include paths alone would let
# "../engine/Walk.h" through, so a quoted include names a file by its name alone, and the file
# must lie in the including file's own folder (as the compiler looks first: so a platform's private
# header, os/posix/posix.h, is reachable from its own folder alone) or in the top folder of its
# layer or of one below it.
#   check_layers.sh [SOURCE_ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Each layer and those it may reach, itself first.
declare -A may=(
    [os]="os"
    [engine]="engine os"
    [cli]="cli engine os"
    [window]="window cli engine os"
    [mpi]="mpi cli engine os"
    [top]="window cli engine os"
)
# Made by the build, reachable from the top and the windows only.
generated="kolvex_version.h kolvex_resources.h"

bad=0
check() {
    local file=$1 layer=$2 name where ok l
    while IFS= read -r name; do
        if [[ $name == */* || $name == *\\* ]]; then
            echo "$file: #include \"$name\" names a path; name the file alone" >&2
            bad=1
            continue
        fi
        if [[ " $generated " == *" $name "* ]]; then
            [[ $layer == top || $layer == window || $layer == cli ]] && continue
            echo "$file: #include \"$name\": the build's own header, not for the $layer layer" >&2
            bad=1
            continue
        fi
        ok=0
        [ -f "$(dirname "$file")/$name" ] && continue
        for where in ${may[$layer]}; do
            [ -f "$where/$name" ] && ok=1 && break
        done
        if ((!ok)); then
            where=""
            for l in os engine cli window mpi; do [ -f "$l/$name" ] && where=$l && break; done
            echo "$file: #include \"$name\"${where:+ from $where/}: the $layer layer may use only ${may[$layer]}" >&2
            bad=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
}

for layer in os engine cli window mpi; do
    [ -d "$layer" ] || continue
    while IFS= read -r -d '' file; do check "$file" "$layer"; done \
        < <(find "$layer" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
for file in *.cpp; do [ -f "$file" ] && check "$file" top; done
if ((bad)); then
    echo "the layers are crossed: see docs/ARCHITECTURE.md" >&2
    exit 1
fi
echo "layers: every include goes downward"
