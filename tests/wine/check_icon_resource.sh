#!/usr/bin/env bash
# check_icon_resource.sh <objdump> <program.exe>: the program has a resource section, and in it
# an icon group (resource type 14) with the id 101, the icon its window class loads.
set -u
objdump=$1
program=$2
if ! "$objdump" -h "$program" | grep -qw '\.rsrc'; then
  echo "no .rsrc section in $program"
  exit 1
fi
# The type table lists each type, then the names under it, one indent deeper.
if "$objdump" -p "$program" | sed -n '/The .rsrc Resource Directory section/,/^ Resources start/p' |
  awk '/^[0-9a-f]+   Entry: ID: / { group = ($3 == "ID:" && $4 == "0x00000e,") }
       /^[0-9a-f]+     Entry: ID: / && group && $4 == "0x000065," { found = 1 }
       END { exit !found }'; then
  echo "icon group 101 present"
  exit 0
fi
echo "no icon group 101 in $program"
exit 1
