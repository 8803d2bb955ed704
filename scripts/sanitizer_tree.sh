# Sourced by scripts/test and scripts/fuzz: the one sanitizer build they share,
# in build/asan. clang with AddressSanitizer and UndefinedBehaviorSanitizer,
# every library instrumented for libFuzzer (only the fuzz targets link it),
# warnings as errors. Needs $root, the tree's root.

sanitizer_build="$root/build/asan"

# Prints the clang++ to build with, or fails naming scripts/deps.
sanitizer_compiler() {
  local cxx="${TIDEWIRE_FUZZ_CXX:-$(command -v clang++-14 || command -v clang++ || true)}"
  if [ -z "$cxx" ]; then
    echo "clang++ not found (scripts/deps installs it)" >&2
    return 1
  fi
  echo "$cxx"
}

configure_sanitizer_build() {
  local cxx
  cxx="$(sanitizer_compiler)"
  cmake -S "$root" -B "$sanitizer_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER="$cxx" -DTIDEWIRE_FUZZ=ON -DTIDEWIRE_WERROR=ON "$@"
}
