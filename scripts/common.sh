# Shared by scripts/run and scripts/test: installs what is missing, configures and builds.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

install_packages() {
    local missing=() pkg
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done <"$ROOT/scripts/packages.txt"
    ((${#missing[@]} == 0)) && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# build DIR [cmake options...]: configures once, then builds incrementally. A compiler cache
# is used when one is installed.
build() {
    local dir="$ROOT/$1"
    shift
    if [[ ! -f "$dir/build.ninja" ]]; then
        local launcher=()
        if command -v ccache >/dev/null 2>&1; then
            launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
        fi
        cmake -S "$ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@"
    fi
    cmake --build "$dir" --parallel "${KALVENOR_JOBS:-$(nproc)}"
}

# The build that scripts/run starts and users run; scripts/test tests it as it is.
build_release() {
    build build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo
}
