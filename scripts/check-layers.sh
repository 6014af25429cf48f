#!/bin/sh
# Prints which folder of src/ includes which (with the number of includes)
# and fails when a folder includes one above it in the layer order below.
# A folder may include itself and any folder listed before it.
#
#   sh scripts/check-layers.sh [src-folder]
set -eu

# Lowest first.
LAYERS="core text models store audio speech desktop output hotkey update cli ui app"

src=${1:-$(dirname "$0")/../src}
cd "$src"

rank() {
    i=0
    for layer in $LAYERS; do
        if [ "$layer" = "$1" ]; then
            echo "$i"
            return
        fi
        i=$((i + 1))
    done
    echo -1
}

edges=$(for from in $LAYERS; do
    [ -d "$from" ] || continue
    find "$from" -type f \( -name '*.h' -o -name '*.cpp' \) -exec grep -ho '^ *# *include *"[a-z_]*/' {} + |
        sed 's/^ *# *include *"//; s#/$##' | grep -vx "$from" | sed "s#^#$from #" || true
done | sort | uniq -c | awk '{print $2, $3, $1}')

echo "Layers, lowest first: $LAYERS"
echo "Includes between folders (from -> to: count):"
echo "$edges" | while read -r from to count; do
    [ -n "$from" ] || continue
    mark=""
    rf=$(rank "$from")
    rt=$(rank "$to")
    if [ "$rt" -lt 0 ]; then
        mark="  <- not a known layer"
    elif [ "$rt" -gt "$rf" ]; then
        mark="  <- UPWARD"
    fi
    echo "  $from -> $to: $count$mark"
done

bad=$(echo "$edges" | while read -r from to count; do
    [ -n "$from" ] || continue
    rf=$(rank "$from")
    rt=$(rank "$to")
    if [ "$rt" -lt 0 ] || [ "$rt" -gt "$rf" ]; then
        grep -rn "^ *# *include *\"$to/" "$from" || true
    fi
done)

if [ -n "$bad" ]; then
    echo "FAIL: includes from a folder to one above it:"
    echo "$bad" | sed 's/^/  /'
    exit 1
fi
echo "OK: every include goes to the same folder or one below it"
