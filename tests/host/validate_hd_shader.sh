#!/usr/bin/env bash
# validate_hd_shader.sh <dump_hd_shader> <glslangValidator>: the embedded HLSL text compiles
# for each of its six entry points with an independent front end.
set -u
dump=$1
validator=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dump" >"$work/psx_hd.hlsl" || { echo "could not write the shader text"; exit 1; }
status=0
for entry in VSMain_HD:vert VSMain_Blit:vert PSMain_Normal:frag PSMain_OpaqueNoStp:frag PSMain_SemiStp:frag PSMain_VramBlit:frag; do
  name=${entry%:*}
  stage=${entry#*:}
  if "$validator" -D -V -S "$stage" -e "$name" -o "$work/$name.spv" "$work/psx_hd.hlsl" >"$work/$name.log" 2>&1; then
    echo "ok: $name ($stage)"
  else
    echo "FAILED: $name ($stage)"
    cat "$work/$name.log"
    status=1
  fi
done
exit $status
