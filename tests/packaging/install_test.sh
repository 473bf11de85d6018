#!/usr/bin/env bash
# Installs the build tree into a scratch DESTDIR, moves the installed tree to
# another folder (so only the lookup relative to the executable can find the
# plug-ins), and checks what an installation holds: every file in its place, the
# programs' --help and --version without a display, the plug-ins found, a valid
# desktop entry and metainfo, manual pages that render, and shell completions of
# commands, options and job names.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
need() {  # need COMMAND DEBIAN_PACKAGE
  command -v "$1" >/dev/null || fail "$1 is missing: install the Debian package $2 (tools/install-deps.sh)"
}
need cmake cmake
need desktop-file-validate desktop-file-utils
need appstreamcli appstream
need man man-db
need zsh zsh
need od coreutils
[[ -f /usr/share/bash-completion/bash_completion ]] ||
  fail "/usr/share/bash-completion/bash_completion is missing: install the Debian package bash-completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing reaches the real home folder or desktop session.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" QUILLBAY_KEYRING=off
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

declare -A info
while IFS='=' read -r key value; do info[$key]=$value; done <"$build/packaging/package.txt"

DESTDIR="$work/staging" cmake --install "$build" >"$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
mv "$work/staging${info[prefix]}" "$work/moved"
root="$work/moved"

# Every installed file, relative to the prefix.
expected=(
  "${info[bindir]}/quillbay"
  "${info[bindir]}/quillbay-cli"
  "${info[datadir]}/applications/${info[app_id]}.desktop"
  "${info[datadir]}/metainfo/${info[app_id]}.metainfo.xml"
  "${info[datadir]}/icons/hicolor/scalable/apps/quillbay.svg"
  "${info[mandir]}/man1/quillbay.1"
  "${info[mandir]}/man1/quillbay-cli.1"
  "${info[datadir]}/bash-completion/completions/quillbay-cli"
  "${info[zshdir]}/_quillbay-cli"
  lib/systemd/user/quillbay-daemon.service
)
for plugin in appbay docbay favorites mailbay; do expected+=("${info[libdir]}/quillbay/Plugins/$plugin.so"); done
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do expected+=("${info[datadir]}/icons/hicolor/${size}x${size}/apps/quillbay.png"); done
missing=()
for file in "${expected[@]}"; do [[ -f "$root/$file" ]] || missing+=("$file"); done
((${#missing[@]} == 0)) || fail "not installed: ${missing[*]}"
for program in quillbay quillbay-cli; do
  [[ -x "$root/${info[bindir]}/$program" ]] || fail "$program is installed without the execute bit"
done

# Each PNG is as large as its folder says (width and height in the IHDR chunk).
for size in "${sizes[@]}"; do
  png="$root/${info[datadir]}/icons/hicolor/${size}x${size}/apps/quillbay.png"
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [[ "$width x $height" == "$size x $size" ]] || fail "the ${size}x${size} icon is $width x $height"
done

# The programs answer --help and --version without a display.
bin="$root/${info[bindir]}"
for program in quillbay quillbay-cli; do
  out=$("$bin/$program" --version) || fail "$program --version failed"
  [[ "$out" == "$program ${info[version]}" ]] || fail "$program --version printed '$out'"
  out=$("$bin/$program" --help) || fail "$program --help failed"
  [[ "$out" == *--data-dir* ]] || fail "$program --help does not mention --data-dir: $out"
done

# The moved CLI finds its four plug-ins: a job takes each of them.
data="$work/data"
plugins=("{9004D151-F5F4-487D-84D0-74D3FFA5BC90}" "{9E9027C4-012C-4B03-BF9F-6B06629C93B1}"
         "{74FA9E6C-A428-45F4-9C5C-41C2B27084AC}" "{53149084-4174-490A-B1BB-4584A63DBD34}")
args=()
for id in "${plugins[@]}"; do args+=(--plugin "$id"); done
"$bin/quillbay-cli" --data-dir "$data" job add "My Documents" --media "$work/docs.qvd" "${args[@]}" >/dev/null ||
  fail "the installed quillbay-cli did not find its plug-ins (job add --plugin failed)"
json=$("$bin/quillbay-cli" --data-dir "$data" jobs --json)
for id in "${plugins[@]}"; do [[ "$json" == *"\"$id\""* ]] || fail "plug-in $id missing from the job: $json"; done

# Desktop entry and metainfo: valid, and no warning either.
desktop-file-validate "$root/${info[datadir]}/applications/${info[app_id]}.desktop" >"$work/desktop.log" 2>&1 ||
  { cat "$work/desktop.log" >&2; fail "desktop-file-validate failed"; }
[[ ! -s "$work/desktop.log" ]] || { cat "$work/desktop.log" >&2; fail "desktop-file-validate warned"; }
metainfo="$root/${info[datadir]}/metainfo/${info[app_id]}.metainfo.xml"
appstreamcli validate --no-net --no-color "$metainfo" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli validate failed"; }
! grep -E '^(E|W):' "$work/appstream.log" >&2 || fail "appstreamcli validate reported errors or warnings"
grep -q "<image>https://" "$metainfo" || fail "the metainfo's screenshots have no https address"

# The manual pages render, with the hand-written sections.
for program in quillbay quillbay-cli; do
  page="$root/${info[mandir]}/man1/$program.1"
  text=$(MANWIDTH=100 MANPAGER=cat PAGER=cat man --warnings -l "$page" 2>"$work/man.log") ||
    { cat "$work/man.log" >&2; fail "man cannot render $program.1"; }
  for section in NAME SYNOPSIS FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^$section" <<<"$text" || fail "$program.1 has no $section section"
  done
  grep -q -- "--data-dir" <<<"$text" || fail "$program.1 does not describe --data-dir"
done

# zsh reads its completion function.
zsh -n "$root/${info[zshdir]}/_quillbay-cli" || fail "_quillbay-cli is no valid zsh script"

# bash completion, with and without the bash-completion library loaded: a table
# of command lines (the last word is the one completed) and the replies expected
# among the completions ('-' for none at all). The second job's name would run a
# command if the script evaluated it.
"$bin/quillbay-cli" --data-dir "$data" job add "Photos" --media "$work/photos.qvd" >/dev/null
"$bin/quillbay-cli" --data-dir "$data" job add "\$(touch $work/evaluated)" --media "$work/x.qvd" >/dev/null
completion="$root/${info[datadir]}/bash-completion/completions/quillbay-cli"
driver='
  [[ $1 == library ]] && source /usr/share/bash-completion/bash_completion
  source "$2" || exit 1
  complete -p quillbay-cli >/dev/null || { echo "no completion for quillbay-cli" >&2; exit 1; }
  COMP_LINE=$3; COMP_POINT=${#COMP_LINE}
  shift 3
  COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
  _quillbay_cli
  printf "%s\n" "${COMPREPLY[@]}"'
# Each case: the words typed (split at blanks; the last one is completed, empty
# after a trailing blank) | the replies expected among the completions, split at
# ';' ('-': no completion at all).
cases=(
  "quillbay-cli jo|jobs;job"
  "quillbay-cli container |ls;check"
  "quillbay-cli jobs --|--json;--names;--data-dir"
  "quillbay-cli --data-dir $data backup |My\\ Documents;Photos;\\\$\\(touch\\ $work/evaluated\\)"
  "quillbay-cli --data-dir=$data restore P|Photos"
  "quillbay-cli backup --data-dir $data My|My\\ Documents"
  "quillbay-cli restore --to $work/mo|$work/moved"
  "quillbay-cli --data-dir $data restore --flat |Photos"
  "quillbay-cli backup |-"
)
for mode in library plain; do
  for entry in "${cases[@]}"; do
    typed=${entry%%|*}
    # The words as bash splits them: '=' stands apart.
    line=()
    for word in $typed; do
      if [[ "$word" == -*=* ]]; then line+=("${word%%=*}" "=" "${word#*=}"); else line+=("$word"); fi
    done
    [[ "$typed" == *" " ]] && line+=("")
    reply=$(cd "$work" && PATH="$bin:$PATH" bash --norc --noprofile -c "$driver" driver "$mode" "$completion" "$typed" "${line[@]}") ||
      fail "completing '$typed' ($mode) failed"
    IFS=';' read -ra wanted <<<"${entry#*|}"
    if [[ "${wanted[*]}" == - ]]; then
      [[ -z "$reply" ]] || fail "completing '$typed' ($mode) offered: $reply"
      continue
    fi
    for want in "${wanted[@]}"; do
      grep -qxF -- "$want" <<<"$reply" || fail "completing '$typed' ($mode) did not offer $want; it offered: $reply"
    done
  done
done
[[ ! -e "$work/evaluated" ]] || fail "the bash completion ran a job name as a command"
echo "install_test: ${#expected[@]} files installed and checked"
