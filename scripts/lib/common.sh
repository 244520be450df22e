# Shared by scripts/run, scripts/test and scripts/fuzz: package installation and the build.
# shellcheck shell=bash

VENDRAKE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# What the program needs to build and run.
VENDRAKE_RUN_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev
  libgl1-mesa-dev libcurl4-openssl-dev zlib1g-dev libbrotli-dev libzstd-dev libpcre2-dev
  libicu-dev libsimdjson-dev libqrencode-dev fonts-wqy-microhei ca-certificates)
# What the fuzzers add (scripts/fuzz installs only these on top of the program's).
VENDRAKE_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# What building and checking the Debian package adds (scripts/package).
VENDRAKE_PACKAGE_PACKAGES=(dpkg-dev file desktop-file-utils appstream)
# What the tests, benchmarks and fuzzers add, and the package check of scripts/test.
VENDRAKE_TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev python3 openssl
  libzxing-dev xdotool
  "${VENDRAKE_FUZZ_PACKAGES[@]}" "${VENDRAKE_PACKAGE_PACKAGES[@]}" xvfb xauth qt6-base-private-dev)
# The ordinary test build, build/test (scripts/test, scripts/screenshot): the
# Release build that scripts/run and the package make, with the tests and the
# benchmarks added, so a change that breaks them fails the tests; any compiler
# warning fails it, as users' compiler would show it to them.
VENDRAKE_TEST_BUILD_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DVENDRAKE_TESTS=ON
  -DVENDRAKE_BENCH=ON -DCMAKE_COMPILE_WARNING_AS_ERROR:BOOL=ON)

# Installs the named Debian packages that are missing; apt-get runs only when
# something is missing, and "apt-get update" once before it.
install_missing() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# configure BUILD_DIR [cmake options...]: once, and again when a -DNAME=VALUE
# option is not what the folder's cache holds (a folder made before an option
# changed gets it); later builds re-run CMake themselves.
configure() {
  local dir=$1
  shift
  local option cached stale=
  if [ ! -f "$dir/build.ninja" ]; then
    stale=1
  else
    for option in "$@"; do
      [[ $option =~ ^-D([A-Za-z0-9_]+)(:[A-Z]+)?=(.*)$ ]] || continue
      cached=$(grep -m1 "^${BASH_REMATCH[1]}:" "$dir/CMakeCache.txt" || true)
      [ -n "$cached" ] && [ "${cached#*=}" = "${BASH_REMATCH[3]}" ] || stale=1
    done
  fi
  if [ -n "$stale" ]; then
    cmake -S "$VENDRAKE_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  fi
}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
  configure "$@"
  cmake --build "$1" -- -j"$(nproc)"
}
