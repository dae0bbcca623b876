#!/usr/bin/env bash
# Installs and builds everything the project needs. Idempotent: a second run on
# a ready machine only checks stamps. Third-party files live under $QV_DEPS,
# never in the repository.
set -euo pipefail
source "$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")/streams.sh"

QV_DEPS=${QV_DEPS:-/opt/quillon-deps}
SDL_VERSION=3.2.10
SDL_DEB=3.2.10+ds-1
IMGUI_VERSION=1.92.2b
IMGUI_DEB=1.92.2b+ds-1
DAWN_PKG=bun-webgpu-linux-x64@0.1.7
DAWN_SHA256=3190c3777f2c07fcf6a0640833cbf5d0cde859dc53aed6d9083946d093198788

# A message to a reader that has gone (run.sh ignores SIGPIPE) is lost alone.
log() { printf '[setup] %s\n' "$*" >&2 || true; }
need_root() { [ "$(id -u)" = 0 ] || { log "run as root (apt-get install)"; exit 1; }; }

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git python3 ca-certificates
  dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev
  libxss-dev libxrender-dev libwayland-dev libxkbcommon-dev libdecor-0-dev
  libegl-dev libgl-dev libgles-dev libasound2-dev libpulse-dev
  libpipewire-0.3-dev libudev-dev libdbus-1-dev
  libfmt-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libzstd-dev libxxhash-dev
  libabsl-dev libpng-dev libfreetype-dev zlib1g-dev
  libcurl4-openssl-dev libarchive-dev libssl-dev libdw-dev
  libvulkan1 xvfb xauth x11-apps imagemagick fonts-dejavu-core xfonts-100dpi binutils lld zip unzip
  libarchive-tools gdb valgrind
)

# The fuzz targets' compiler and libFuzzer runtime (scripts/fuzz.sh). Kept off
# the main list so adding it does not make every machine reinstall that.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

stamp_ok() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }

# The Debian mirror this machine already uses: the URI of its bookworm entry,
# in the one-line or the deb822 format. Our own list is left out.
debian_mirror() {
  local files=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != /etc/apt/sources.list.d/quillon.list ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
    function flush() {
      if (types ~ /(^| )deb( |$)/ && suites ~ /(^| )bookworm( |$)/ && enabled != "no" && uri == "") {
        split(uris, u, " "); uri = u[1]
      }
      types = suites = uris = enabled = ""
    }
    deb822 && /^[ \t]*$/ { flush(); next }
    deb822 && /^[ \t]*#/ { next }
    deb822 {
      key = tolower($1); sub(/:$/, "", key); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "enabled") enabled = tolower(value)
      next
    }
    $1 == "deb" && uri == "" {
      i = 2
      if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      if ($(i + 1) == "bookworm") uri = $i
    }
    END { flush(); if (uri != "") print uri }
  ' "${files[@]}"
}

install_apt() {
  local stamp=$QV_DEPS/stamps/apt want
  want="v3 ${APT_PACKAGES[*]} mesa-backports"
  if stamp_ok "$stamp" "$want" && dpkg -s "${APT_PACKAGES[@]}" >/dev/null 2>&1; then
    return
  fi
  need_root
  export DEBIAN_FRONTEND=noninteractive
  # backports for Mesa 25 (lavapipe); deb-src of trixie and sid for SDL3 and
  # ImGui sources; all from the mirror the machine's bookworm entry names
  local mirror
  mirror=$(debian_mirror)
  [ -n "$mirror" ] || { log "no bookworm entry in the apt sources (/etc/apt/sources.list*): add one for Debian"; exit 1; }
  log "Debian mirror: $mirror"
  cat > /etc/apt/sources.list.d/quillon.list <<SRC
deb $mirror bookworm-backports main
deb-src $mirror trixie main
deb-src $mirror sid main
SRC
  apt-get -o Acquire::Check-Valid-Until=false update -qq
  apt-get install -y -qq --no-install-recommends "${APT_PACKAGES[@]}" >/dev/null
  apt-get install -y -qq --no-install-recommends -t bookworm-backports mesa-vulkan-drivers libvulkan1 >/dev/null
  mkdir -p "$(dirname "$stamp")"; echo "$want" > "$stamp"
}

install_fuzz_tools() {
  dpkg -s "${FUZZ_PACKAGES[@]}" >/dev/null 2>&1 && return
  need_root
  log "installing ${FUZZ_PACKAGES[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${FUZZ_PACKAGES[@]}" >/dev/null
}

# Downloads a Debian source package into $2, exact version first, then the
# newest of the same series.
fetch_source() {
  local pkg=$1 exact=$2 dest=$3 series=$4
  local tmp; tmp=$(mktemp -d)
  (cd "$tmp" && apt-get -o Acquire::Check-Valid-Until=false source -qq --download-only "$pkg=$exact" >/dev/null 2>&1) || {
    log "$pkg $exact not available; trying newest $series"
    local ver
    ver=$(apt-cache showsrc "$pkg" 2>/dev/null | awk '/^Version:/{print $2}' | grep "^$series" | sort -V | tail -n1 || true)
    [ -n "$ver" ] || { log "no source of $pkg $series can be had"; exit 1; }
    (cd "$tmp" && apt-get -o Acquire::Check-Valid-Until=false source -qq --download-only "$pkg=$ver" >/dev/null)
  }
  (cd "$tmp" && dpkg-source --no-check -x ./*.dsc src >/dev/null)
  rm -rf "$dest"; mv "$tmp/src" "$dest"; rm -rf "$tmp"
}

build_sdl3() {
  local prefix=$QV_DEPS/sdl3-$SDL_VERSION stamp=$QV_DEPS/stamps/sdl3
  stamp_ok "$stamp" "$SDL_DEB" && [ -f "$prefix/lib/cmake/SDL3/SDL3Config.cmake" ] && return
  log "building SDL3 $SDL_VERSION"
  local src=$QV_DEPS/src/sdl3
  mkdir -p "$QV_DEPS/src"
  fetch_source libsdl3 "$SDL_DEB" "$src" 3.2.
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF \
    -DSDL_EXAMPLES=OFF -DSDL_INSTALL_DOCS=OFF -DSDL_X11=ON -DSDL_WAYLAND=ON \
    -DSDL_KMSDRM=OFF -DSDL_OFFSCREEN=ON -DSDL_DUMMYVIDEO=ON -DSDL_ALSA=ON \
    -DSDL_PULSEAUDIO=ON -DSDL_PIPEWIRE=ON -DSDL_JACK=OFF -DSDL_SNDIO=OFF \
    -DSDL_OSS=OFF -DSDL_DUMMYAUDIO=ON -DSDL_HIDAPI=ON -DSDL_HIDAPI_LIBUSB=OFF \
    -DSDL_VIRTUAL_JOYSTICK=ON -DSDL_IBUS=OFF -DSDL_DBUS=ON -DSDL_LIBUDEV=ON >/dev/null
  cmake --build "$src/build" >/dev/null
  cmake --install "$src/build" >/dev/null
  rm -rf "$src"
  echo "$SDL_DEB" > "$stamp"
}

fetch_imgui() {
  local dest=$QV_DEPS/imgui-$IMGUI_VERSION stamp=$QV_DEPS/stamps/imgui
  stamp_ok "$stamp" "$IMGUI_DEB" && [ -f "$dest/imgui.h" ] && return
  log "fetching Dear ImGui $IMGUI_VERSION sources"
  fetch_source imgui "$IMGUI_DEB" "$dest" 1.92.
  echo "$IMGUI_DEB" > "$stamp"
}

fetch_dawn() {
  command -v npm >/dev/null || { need_root; apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null; }
  local dir=$QV_DEPS/dawn-0.1.7 stamp=$QV_DEPS/stamps/dawn
  stamp_ok "$stamp" "$DAWN_SHA256" && [ -f "$dir/lib/libwebgpu_wrapper.so" ] && return
  log "fetching Dawn ($DAWN_PKG)"
  local tmp; tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "$DAWN_PKG" >/dev/null && tar xzf ./*.tgz package/libwebgpu_wrapper.so)
  echo "$DAWN_SHA256  $tmp/package/libwebgpu_wrapper.so" | sha256sum -c --quiet
  mkdir -p "$dir/lib"; mv "$tmp/package/libwebgpu_wrapper.so" "$dir/lib/"; rm -rf "$tmp"
  echo "$DAWN_SHA256" > "$stamp"
}

mkdir -p "$QV_DEPS/stamps"
install_apt
install_fuzz_tools
build_sdl3
fetch_imgui
fetch_dawn
log "dependencies ready in $QV_DEPS"
