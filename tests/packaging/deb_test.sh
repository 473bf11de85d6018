#!/usr/bin/env bash
# Builds the Debian package from the build tree with tools/make-deb.sh and checks
# it: the expected files in their Debian places and nothing outside /usr,
# dependencies computed from the shared libraries, stripped binaries and
# compressed manual pages, and no error from lintian.
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
top=$(cd "$2" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
need() {  # need COMMAND DEBIAN_PACKAGE
  command -v "$1" >/dev/null || fail "$1 is missing: install the Debian package $2 (tools/install-deps.sh)"
}
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need lintian lintian
need strip binutils
need readelf binutils

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"

prefix=$(sed -n 's/^prefix=//p' "$build/packaging/package.txt")
[[ "$prefix" == /usr ]] ||
  fail "$build is configured with the prefix '$prefix'; the package needs /usr (cmake -DCMAKE_INSTALL_PREFIX=/usr, as tools/build.sh does)"
version=$(sed -n 's/^version=//p' "$build/packaging/package.txt")
app_id=$(sed -n 's/^app_id=//p' "$build/packaging/package.txt")
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

deb=$(QB_DEB_REVISION=1 "$top/tools/make-deb.sh" "$build" "$work") || fail "tools/make-deb.sh failed"
[[ "$deb" == "$work/quillbay_${version}-1_${arch}.deb" ]] || fail "the package is named $deb"

dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' >"$work/contents"
expected=(
  /usr/bin/quillbay
  /usr/bin/quillbay-cli
  "/usr/lib/$multiarch/quillbay/Plugins/appbay.so"
  "/usr/lib/$multiarch/quillbay/Plugins/docbay.so"
  "/usr/lib/$multiarch/quillbay/Plugins/favorites.so"
  "/usr/lib/$multiarch/quillbay/Plugins/mailbay.so"
  /usr/lib/systemd/user/quillbay-daemon.service
  "/usr/share/applications/$app_id.desktop"
  "/usr/share/metainfo/$app_id.metainfo.xml"
  /usr/share/icons/hicolor/scalable/apps/quillbay.svg
  /usr/share/icons/hicolor/48x48/apps/quillbay.png
  /usr/share/icons/hicolor/256x256/apps/quillbay.png
  /usr/share/man/man1/quillbay.1.gz
  /usr/share/man/man1/quillbay-cli.1.gz
  /usr/share/bash-completion/completions/quillbay-cli
  /usr/share/zsh/vendor-completions/_quillbay-cli
  /usr/share/doc/quillbay/copyright
  /usr/share/doc/quillbay/changelog.Debian.gz
)
missing=()
for file in "${expected[@]}"; do grep -qxF -- "$file" "$work/contents" || missing+=("$file"); done
((${#missing[@]} == 0)) || fail "not in the package: ${missing[*]}"
! grep -vE '^(/usr(/.*)?)?$' "$work/contents" >&2 || fail "the package holds files outside /usr (above)"

# The dependencies come from the libraries the binaries link.
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libstdc++6 libqt6widgets6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# Stripped programs and plug-ins.
dpkg-deb --extract "$deb" "$work/root"
for file in "$work/root/usr/bin/quillbay" "$work/root/usr/bin/quillbay-cli" "$work/root/usr/lib/$multiarch/quillbay/Plugins/"*.so; do
  ! readelf --section-headers "$file" | grep -qE '\.(symtab|debug_info)\b' || fail "${file#"$work/root"} is not stripped"
done

# lintian: warnings are listed, errors fail the test.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log" >&2
  fail "lintian reported errors"
}
cat "$work/lintian.log"
! grep -q '^E:' "$work/lintian.log" || fail "lintian reported errors"
echo "deb_test: $(basename "$deb") holds the expected files; lintian found no error"
