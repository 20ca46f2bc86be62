# Windows build script: builds velko3_recomp into build\ and, with -BuildGame, velko3_game
# from the generated sources that generated\kvrt_51208_manifest.cmake lists.
# It runs the same CMake commands as the Linux scripts; exit code 0 means success.
param(
    [switch]$BuildGame,
    [string]$Config = "Release"
)
$ErrorActionPreference = "Stop"
$root = $PSScriptRoot
$build = Join-Path $root "build"

$generator = @()
if (Get-Command ninja -ErrorAction SilentlyContinue) { $generator = @("-G", "Ninja") }

& cmake -S $root -B $build @generator "-DCMAKE_BUILD_TYPE=$Config" -DVELKO3_BUILD_TESTS=OFF -DVELKO3_BUILD_BENCH=OFF
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }

$targets = @("velko3_recomp")
if ($BuildGame) {
    $manifest = Join-Path $root "generated\kvrt_51208_manifest.cmake"
    if (-not (Test-Path $manifest)) {
        Write-Error "No generated sources: run velko3_recomp recompile <disc> generated first."
        exit 1
    }
    $targets += "velko3_game"
}

& cmake --build $build --config $Config --target @targets
exit $LASTEXITCODE
