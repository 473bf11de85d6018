#!/usr/bin/env bash
# Builds the Debian package quillbay_VERSION-REVISION_ARCH.deb (VERSION: the CMake
# project version; REVISION: the package's own, 1 unless QB_DEB_REVISION says
# otherwise; a package with a revision keeps its changelog as changelog.Debian.gz)
# from a build tree configured
# with the prefix /usr (tools/build.sh configures build/ so): installs the tree
# into a staging folder with DESTDIR, strips the programs and plug-ins, compresses
# the manual pages, adds the copyright file and the changelog, takes the
# dependencies from the shared libraries the binaries use (dpkg-shlibdeps) and
# packs it with dpkg-deb. Nothing is compiled again but what is out of date.
#   tools/make-deb.sh [BUILD_DIR [OUT_DIR]]     default: build/, and OUT_DIR = BUILD_DIR
# Environment: QB_DEB_MAINTAINER, the package's maintainer ("Name <address>");
# QB_DEB_REVISION, the package revision.
# Prints the path of the package. Needs dpkg-dev and binutils.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)
maintainer=${QB_DEB_MAINTAINER:-The Quillbay developers <packages@quillbay.org>}
revision=${QB_DEB_REVISION:-1}

fail() { echo "make-deb: $*" >&2; exit 1; }
is_elf() { cmp -s -n 4 "$1" <(printf '\177ELF'); }
for tool in cmake dpkg-deb dpkg-shlibdeps dpkg-architecture strip gzip md5sum; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian packages cmake, dpkg-dev, binutils, gzip, coreutils)"
done

# The version, release date, web address and prefix of the build tree.
info="$build/packaging/package.txt"
[[ -f "$info" ]] || fail "$build is no configured build tree (no packaging/package.txt)"
version="" release_date="" homepage="" prefix=""
while IFS='=' read -r key value; do
  case "$key" in
    version) version=$value ;;
    release_date) release_date=$value ;;
    homepage) homepage=$value ;;
    prefix) prefix=$value ;;
  esac
done <"$info"
[[ "$version" =~ ^[0-9][0-9A-Za-z.+~]*$ ]] || fail "bad version '$version' in $info"
[[ "$revision" =~ ^[0-9A-Za-z.+~]+$ ]] || fail "bad package revision '$revision'"
version="$version-$revision"
[[ "$prefix" == /usr ]] ||
  fail "$build is configured with the prefix '$prefix'; the package needs /usr (cmake -DCMAKE_INSTALL_PREFIX=/usr, as tools/build.sh does)"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

cmake --build "$build" --target quillbay quillbay-cli qb_source_plugins qb_man_pages >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
DESTDIR="$root" cmake --install "$build" >/dev/null
[[ -d "$root/usr/lib/$multiarch/quillbay/Plugins" ]] ||
  fail "the plug-ins are not in /usr/lib/$multiarch/quillbay/Plugins of the staging folder"

# Programs and plug-ins without symbols; plug-ins are no executables.
while IFS= read -r -d '' file; do
  is_elf "$file" || continue
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$file"
done < <(find "$root" -type f -print0)
chmod -R u=rwX,go=rX "$root"
find "$root/usr/lib" -name '*.so' -type f -exec chmod 0644 {} +

# Manual pages compressed, without a name or time in the gzip header.
find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +

doc="$root/usr/share/doc/quillbay"
mkdir -p "$doc"
install -m 0644 "$top/packaging/debian/copyright" "$doc/copyright"
# The release's date, at noon UTC (the time of day is not kept).
release_time=$(date -u -d "$release_date 12:00" +%s) || fail "bad release date '$release_date' in $info"
{
  echo "quillbay ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$release_time")"
} >"$work/changelog.Debian"
gzip -9n -c "$work/changelog.Debian" >"$doc/changelog.Debian.gz"
chmod 0644 "$doc/changelog.Debian.gz"

# Dependencies: dpkg-shlibdeps reads a source package's control file.
mkdir -p "$work/debian"
printf 'Source: quillbay\n\nPackage: quillbay\nArchitecture: any\n' >"$work/debian/control"
elves=()
while IFS= read -r -d '' file; do
  is_elf "$file" && elves+=("$file")
done < <(find "$root" -type f -print0)
depends=$(cd "$work" && dpkg-shlibdeps -O "${elves[@]}" 2>"$work/shlibdeps.log") ||
  { cat "$work/shlibdeps.log" >&2; fail "dpkg-shlibdeps failed"; }
depends=${depends#shlibs:Depends=}
[[ -n "$depends" ]] || fail "dpkg-shlibdeps found no dependency"

# Every file dated no later than the release, so two builds give the same package.
export SOURCE_DATE_EPOCH=$release_time
find "$root" -newermt "@$release_time" -exec touch --no-dereference --date="@$release_time" {} +

mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
control=$(<"$top/packaging/debian/control.in")
control=${control//@VERSION@/"$version"}
control=${control//@ARCH@/"$arch"}
control=${control//@MAINTAINER@/"$maintainer"}
control=${control//@INSTALLED_SIZE@/"$(du -sk --apparent-size "$root/usr" | cut -f1)"}
control=${control//@DEPENDS@/"$depends"}
control=${control//@HOMEPAGE@/"$homepage"}
printf '%s\n' "$control" >"$root/DEBIAN/control"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb="$out/quillbay_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
