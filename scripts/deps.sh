# Sourced by run.sh and test.sh: installs the Debian packages that are missing.
# A second run finds them all and installs nothing.
tellarc_install() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

TELLARC_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
    libpcre2-dev qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core)
TELLARC_DESKTOP_PACKAGES=(xvfb xauth xfonts-base xdotool x11-utils imagemagick xclip libx11-dev python3)
TELLARC_TEST_PACKAGES=(clang clang-format clang-tidy libclang-rt-14-dev libreoffice-writer-nogui
    cups cups-client cups-bsd printer-driver-cups-pdf poppler-utils tesseract-ocr tesseract-ocr-eng)
