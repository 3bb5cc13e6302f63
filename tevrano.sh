#!/usr/bin/env bash
# Set-up, build and run on Debian 12.
#   ./tevrano.sh start   install what is missing, build the program, start the window
#   ./tevrano.sh test    install what is missing, build, run every test headless
#   ./tevrano.sh bench   build and run the benchmarks
#   ./tevrano.sh sanitize  the test suite built with ASan/LSan and UBSan, in build-sanitize/
#   ./tevrano.sh fuzz [seconds]   the longer run of the random-input tests
#   ./tevrano.sh package the Debian package, into build/package/
#   ./tevrano.sh lint    clang-format --dry-run --Werror over the sources, then clang-tidy
set -euo pipefail
cd "$(dirname "$0")"

# Real package names only: dpkg-query never reports a virtual package as
# installed. librsvg2-bin renders the icon's sizes from its SVG.
BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev librsvg2-bin)
# The window font at its own pixel sizes, and a scalable sans of like
# proportions for every other scale.
RUN_PACKAGES=(fonts-wine fonts-liberation)
# CPack's Debian generator: dpkg-shlibdeps finds the libraries' packages, file
# finds the programs to look at; lintian checks the package as Debian would.
PACKAGE_PACKAGES=(dpkg-dev file lintian)
# The tests' private session bus, network namespaces and pseudo-terminals (and
# socat's pairs of them, the usual way to try a serial program); the
# checkers of the installed desktop entries, metainfo, man page and user units
# (systemd-analyze; nothing is started); the shell's
# completion framework that the installed completion runs in; what the
# package needs; the board library's sketches (the AVR toolchain and Arduino
# core) and the emulated Uno they run on; the protocol's Python client;
# lm-sensors' sensors, which the hwmon rows are checked against.
TEST_PACKAGES=(dbus-daemon iproute2 util-linux socat desktop-file-utils appstream man-db bash-completion systemd
    "${PACKAGE_PACKAGES[@]}"
    gcc-avr avr-libc binutils-avr arduino-core-avr qemu-system-misc python3 lm-sensors)
# Only the benchmarks compare against the system's ping program, playerctl
# (player values), tio (a serial program at rest and its start), and
# libsensors and sensors -j (sensor reads); they show the window on an X
# server of their own (xvfb).
BENCH_PACKAGES=(iputils-ping playerctl tio libsensors-dev lm-sensors xvfb)
# The style and the checks that CI keeps (.clang-format, .clang-tidy).
LINT_PACKAGES=(clang-format clang-tidy)
BUILD_DIR=${TEVRANO_BUILD_DIR:-build}

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Tevrano needs these Debian packages; install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    # The package lists are fetched only when an install from them fails.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" 2>/dev/null || {
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    }
}

configure() {
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

build() {
    cmake --build "$BUILD_DIR" --parallel "$(nproc)" "$@"
}

# Every C++ file of the tree (the ones not yet added to git as well) in the
# style of .clang-format; fails naming each line that is not.
check_format() {
    local files=()
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        while IFS= read -r file; do
            [ -f "$file" ] && files+=("$file")
        done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' '*.ino')
    else
        while IFS= read -r file; do
            files+=("$file")
        done < <(find base platform link script sources app dist tools tests bench board \
            -name '*.h' -o -name '*.cpp' -o -name '*.ino')
    fi
    clang-format --dry-run --Werror "${files[@]}"
    echo "clang-format: ${#files[@]} files in the style of .clang-format"
}

case "${1:-}" in
start)
    install_missing "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
    configure
    build --target tevrano
    exec "$BUILD_DIR/app/tevrano"
    ;;
test)
    install_missing "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    configure
    build
    export QT_QPA_PLATFORM=offscreen
    ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)"
    ;;
bench)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    configure
    build
    for benchmark in $(find "$BUILD_DIR/bench" -type f -executable -name "bench_*" | sort); do
        echo "== $(basename "$benchmark")"
        QT_QPA_PLATFORM=offscreen "$benchmark"
    done
    ;;
sanitize)
    install_missing "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    BUILD_DIR=${TEVRANO_SANITIZE_BUILD_DIR:-build-sanitize}
    configure -DTEVRANO_SANITIZE=ON -DTEVRANO_BUILD_BENCH=OFF
    build
    export QT_QPA_PLATFORM=offscreen
    ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)"
    ;;
fuzz)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    configure
    build
    seconds=${2:-300}
    # Qt Test ends a test function after QTEST_FUNCTION_TIMEOUT (300 s by
    # default): each random-input run gets its length and five minutes more.
    TEVRANO_FUZZ_SECONDS=$seconds QTEST_FUNCTION_TIMEOUT=$(((seconds + 300) * 1000)) QT_QPA_PLATFORM=offscreen \
        ctest --test-dir "$BUILD_DIR" --output-on-failure -R fuzz
    ;;
lint)
    install_missing "${BUILD_PACKAGES[@]}" "${LINT_PACKAGES[@]}"
    check_format
    configure
    build --target tidy
    ;;
package)
    install_missing "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    configure
    build --target tevrano tevrano_dist_files
    cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR/package"
    ls "$BUILD_DIR"/package/*.deb
    ;;
*)
    echo "usage: $0 start|test|sanitize|bench|fuzz [seconds]|package|lint" >&2
    exit 2
    ;;
esac
