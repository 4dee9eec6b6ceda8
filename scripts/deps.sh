# Debian packages the project needs, and an installer that does nothing when all are present.
BUILD_PACKAGES=(build-essential cmake pkg-config libsqlite3-dev libssl-dev qt6-base-dev
  libicu-dev libcairo2-dev libpango1.0-dev libfontconfig-dev zlib1g-dev fonts-dejavu-core fonts-wqy-microhei)
# The desktop program's tests run on Qt's offscreen platform (in libqt6gui6); the screenshots
# run it on the xcb platform under Xvfb and need a font to draw text. Python's csv module reads
# the CSV exports back as any reader would.
TEST_PACKAGES=(libgtest-dev libgmock-dev sqlite3 poppler-utils xvfb xauth python3)
# The fuzz targets are built with clang and libFuzzer (in clang's runtime package).
CHECK_PACKAGES=(clang-14 libclang-rt-14-dev)

install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
