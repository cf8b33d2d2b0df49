# Shared by the scripts: where things are, and the packages a machine needs.
TV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TV_JOBS=${TV_JOBS:-$(nproc)}

# Build tools, test libraries and the outside checkers the tests prove formats with.
TV_PACKAGES=(
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev lld ccache python3
  libgtest-dev libgmock-dev libbenchmark-dev
  dosfstools exfatprogs ntfs-3g mtools qemu-utils fdisk gdisk
  unicode-data
  libcairo2-dev         # the canvas backend: cairo over pixman
  libpango1.0-dev       # the canvas's text: pango on HarfBuzz, fontconfig and FreeType
  libpng-dev            # the canvas's PNG export and PNG images
  libjpeg62-turbo-dev   # the canvas's JPEG images (libjpeg-turbo)
  libtiff-dev           # the canvas's TIFF images
  fonts-dejavu-core     # the canvas tests' pinned fonts (tests/html/canvas/fonts.conf)
  fonts-liberation2     # the metric-compatible faces legacy family names map to
  fonts-noto-color-emoji # colour emoji
  pkg-config      # finds libfuse3 for the machine's device files
  libfuse3-dev    # the machine serves its devices as files over FUSE
  fuse3           # fusermount3: mounts for an ordinary user, and the kernel's FUSE set-up
  exfat-fuse      # mounts exFAT drives
  fio             # checksummed write-and-verify loads on the drives
  sqlite3         # the FAT drives' database integrity checks
  zlib1g-dev            # inflate for the PNG and APNG decoders
  libgif-dev            # giflib: the GIF tests' reference decoder
  gifsicle              # GIF test fixtures: sub-rectangles, disposal, interlacing, loop counts
  imagemagick           # PNG and GIF test fixtures, coalesced reference frames
  apngasm               # APNG test fixtures
  apngopt               # APNG test fixtures, optimised
  webp                  # WebP test fixtures: cwebp, img2webp, gif2webp, webpmux, dwebp
  libwebp-dev           # libwebp: the WebP tests' and benchmark's reference decoder
  libgtk-3-dev          # the window layer (platform/components) stands on GTK 3's C API
  adwaita-icon-theme    # the window tests' fixed theme (Adwaita, GTK's own) and its cursors and icons
  xvfb                  # the window tests' X server, started by scripts/test
  xdotool               # drives the window tests' mouse and keys as a person would
  xclip                 # reads the clipboard a window test wrote
  dbus-x11              # the window tests' D-Bus session (dbus-launch; dbus-daemon comes with it)
)

# What only the benchmarks need: gumbo and Node for the HTML and CSS baselines, real style sheets (bootstrap,
# jQuery UI) and real HTML (the CMake manual; the Bash reference manual, 216 screens at 1024 x 768, for the
# view benchmark) for the corpora under /usr/share.
TV_BENCH_PACKAGES=(nodejs npm cmake-doc bash-doc libjs-bootstrap4 libjs-jquery-ui libgumbo-dev chromium librsvg2-dev
  fusefat       # the FAT driver's peer in the drives benchmark
  qtbase5-dev)  # QTreeView, a peer of the tree benchmark

# tv_install_packages [PACKAGE...]: installs what is missing of the given packages (default: TV_PACKAGES).
# A package whose command is already on PATH counts as present (npm comes inside some nodejs builds).
tv_install_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${TV_PACKAGES[@]}")
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && continue
    command -v "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

# tv_start_display: starts an Xvfb of its own at 96 DPI and a D-Bus session beside it, exports
# DISPLAY and DBUS_SESSION_BUS_ADDRESS for the window tests, and stops both when the calling script
# exits. Xvfb picks the free display number itself and writes it back once it listens: a number
# chosen here by looking for lock files could be taken by another run in the meantime, and two
# runs would then share one server until the first stopped it. The server never resets: by default
# it resets whenever its last client leaves, and a test opening the display in that moment (another
# test's window just closed) is refused. The window tests pin their theme (Adwaita) themselves.
tv_start_display() {
  local number_file tries=0
  number_file=$(mktemp)
  Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -dpi 96 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  TV_XVFB_PID=$!
  until [ "$(wc -l <"$number_file")" -ge 1 ]; do
    kill -0 "$TV_XVFB_PID" 2>/dev/null || { rm -f "$number_file"; echo "Xvfb did not start"; return 1; }
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { rm -f "$number_file"; echo "Xvfb did not open a display"; return 1; }
    sleep 0.05
  done
  export DISPLAY=":$(head -n 1 "$number_file")"
  rm -f "$number_file"
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || { echo "no D-Bus session"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
  TV_DBUS_PID=$(echo "$bus" | sed -n 2p)
  export NO_AT_BRIDGE=1
  trap tv_stop_display EXIT
}

tv_stop_display() {
  [ -z "${TV_DBUS_PID:-}" ] || kill "$TV_DBUS_PID" 2>/dev/null || true
  [ -z "${TV_XVFB_PID:-}" ] || { kill "$TV_XVFB_PID" 2>/dev/null; wait "$TV_XVFB_PID" 2>/dev/null; } || true
  TV_DBUS_PID="" TV_XVFB_PID=""
}

# tv_build LABEL DIR [cmake --build args...]: builds a tree, its progress shown, and says how long it took.
tv_build() {
  local label=$1 dir=$2; shift 2
  local start=$SECONDS
  echo "building the $label in $dir with $TV_JOBS jobs"
  cmake --build "$dir" -j "$TV_JOBS" "$@"
  echo "built the $label in $((SECONDS - start)) s"
}

# tv_configure DIR [cmake args...]: configure a build tree once, reconfigure when asked.
tv_configure() {
  local dir=$1; shift
  cmake -S "$TV_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}
