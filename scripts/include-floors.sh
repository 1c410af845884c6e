#!/usr/bin/env bash
# Lists which top folder of src/ includes which, floor by floor, and fails on
# an include from a lower floor to a higher one (which also rules out a
# circle). The floors are the order of src/CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t floors < <(sed -n 's/^add_subdirectory(\([a-z]*\))$/\1/p' src/CMakeLists.txt)
declare -A rank
for i in "${!floors[@]}"; do rank[${floors[$i]}]=$i; done

status=0
for from in "${floors[@]}"; do
  mapfile -t used < <(grep -rhoE '^#include "[a-z]+/' "src/$from" | sed 's/#include "//; s|/$||' | sort -u)
  line=""
  for to in "${used[@]}"; do
    [[ $to == "$from" || -z ${rank[$to]+x} ]] && continue
    line+=" $to"
    if ((rank[$to] > rank[$from])); then
      echo "src/$from includes src/$to, a higher floor:" >&2
      grep -rn "^#include \"$to/" "src/$from" >&2
      status=1
    fi
  done
  printf '%-10s ->%s\n' "$from" "$line"
done
exit $status
