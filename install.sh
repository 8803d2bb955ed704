#!/bin/sh
# tidewire installer: installs the latest release into the tidewire home
# (~/.tidewire unless TIDEWIRE_HOME): the program into bin/, the skill bundle
# into tidewire/, and install.json describing the installation. Every file it
# downloads is verified against the release signing key before use.
#
# Settings (environment):
#   TIDEWIRE_RELEASE_BASE    where the release files are (default: the repository's latest release)
#   TIDEWIRE_REPO            repository owner/name (default below)
#   TIDEWIRE_RELEASE_PUBKEY  minisign public key line (default: the key this installer was released with)
#   TIDEWIRE_RUNTIMES        agent runtimes that receive the skills (default "auto")
#   TIDEWIRE_INSTALL_SKILLS  "0": leave the runtimes' skills alone (a marketplace owns them)
#   TIDEWIRE_INSTALL_MCP     "0": do not register the MCP server
#   TIDEWIRE_INSTALL_URL     recorded as the installer address in install.json
#   TIDEWIRE_INSECURE_SKIP_VERIFY  "1": install without verifying signatures (not recommended)
set -eu

RELEASE_PUBKEY_DEFAULT=""
DEFAULT_REPO="corvantis/tidewire"
DEFAULT_INSTALL_URL="https://tidewire.dev/install.sh"

say() { printf '%s\n' "tidewire installer: $*" >&2; }
die() {
  say "$*"
  exit 1
}

repo="${TIDEWIRE_REPO:-$DEFAULT_REPO}"
base="${TIDEWIRE_RELEASE_BASE:-https://github.com/$repo/releases/latest/download}"
while [ "${base%/}" != "$base" ]; do base="${base%/}"; done
pubkey="${TIDEWIRE_RELEASE_PUBKEY:-$RELEASE_PUBKEY_DEFAULT}"
home="${TIDEWIRE_HOME:-${HOME:?HOME is not set}/.tidewire}"
runtimes="${TIDEWIRE_RUNTIMES:-auto}"

if command -v curl >/dev/null 2>&1; then
  fetch() { curl -fsSL "$1" -o "$2"; }
elif command -v wget >/dev/null 2>&1; then
  fetch() { wget -qO "$2" "$1"; }
else
  die "curl or wget is required"
fi

verify() {
  if [ "${TIDEWIRE_INSECURE_SKIP_VERIFY:-}" = "1" ]; then
    say "warning: not verifying $(basename "$1") (TIDEWIRE_INSECURE_SKIP_VERIFY=1)"
    return 0
  fi
  [ -n "$pubkey" ] || die "no release public key: set TIDEWIRE_RELEASE_PUBKEY"
  command -v minisign >/dev/null 2>&1 ||
    die "minisign is required to verify the release (install the minisign package), or set TIDEWIRE_INSECURE_SKIP_VERIFY=1 to install unverified"
  minisign -Vq -P "$pubkey" -m "$1" -x "$1.minisig" >/dev/null 2>&1 ||
    die "signature verification failed for $(basename "$1")"
}

# Downloads a release file and its signature, and verifies it.
fetch_verified() {
  fetch "$base/$1" "$tmp/$1" || die "download failed: $base/$1"
  if [ "${TIDEWIRE_INSECURE_SKIP_VERIFY:-}" != "1" ]; then
    fetch "$base/$1.minisig" "$tmp/$1.minisig" || die "download failed: $base/$1.minisig"
  fi
  verify "$tmp/$1"
}

# The string value of a top-level key of a flat JSON document.
json_field() {
  tr -d '\n' <"$1" | sed -n "s/.*\"$2\"[[:space:]]*:[[:space:]]*\"\\([^\"]*\\)\".*/\\1/p"
}

json_string() {
  printf '"%s"' "$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT INT TERM

fetch_verified manifest.json
version="$(json_field "$tmp/manifest.json" version)"
commit="$(json_field "$tmp/manifest.json" commit)"
archive="$(json_field "$tmp/manifest.json" archive)"
[ -n "$version" ] || die "the release manifest names no version"
[ -n "$archive" ] || archive="tidewire-linux-$(uname -m).tar.gz"
case "$archive" in */* | ..*) die "unexpected archive name: $archive" ;; esac

say "installing tidewire $version into $home"
fetch_verified "$archive"
mkdir -p "$tmp/unpacked"
tar -xzf "$tmp/$archive" -C "$tmp/unpacked"
[ -f "$tmp/unpacked/bin/tidewire" ] || die "the release archive has no bin/tidewire"
[ -d "$tmp/unpacked/tidewire/skills" ] || die "the release archive has no skill bundle"

mkdir -p "$home/bin"
# Replace by rename, so a running tidewire keeps its old file.
cp "$tmp/unpacked/bin/tidewire" "$home/bin/.tidewire.new"
chmod 755 "$home/bin/.tidewire.new"
mv -f "$home/bin/.tidewire.new" "$home/bin/tidewire"

rm -rf "$home/.tidewire-bundle.new" "$home/.tidewire-bundle.old"
cp -R "$tmp/unpacked/tidewire" "$home/.tidewire-bundle.new"
printf '%s\n' "$version" >"$home/.tidewire-bundle.new/VERSION"
[ ! -e "$home/tidewire" ] || mv "$home/tidewire" "$home/.tidewire-bundle.old"
mv "$home/.tidewire-bundle.new" "$home/tidewire"
rm -rf "$home/.tidewire-bundle.old"

skills_mode=managed
[ "${TIDEWIRE_INSTALL_SKILLS:-1}" != "0" ] || skills_mode=external
install_mcp=true
[ "${TIDEWIRE_INSTALL_MCP:-1}" != "0" ] || install_mcp=false
runtime_list=""
for r in $(printf '%s' "$runtimes" | tr ',' ' '); do
  runtime_list="$runtime_list${runtime_list:+, }$(json_string "$r")"
done

cat >"$home/.install.json.new" <<JSON
{
  "version": $(json_string "$version"),
  "commit": $(json_string "$commit"),
  "channel": "stable",
  "repo": $(json_string "$repo"),
  "install_url": $(json_string "${TIDEWIRE_INSTALL_URL:-$DEFAULT_INSTALL_URL}"),
  "skills_mode": "$skills_mode",
  "runtimes": [$runtime_list],
  "runtimes_raw": $(json_string "$runtimes"),
  "install_mcp": $install_mcp,
  "installed_at": "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
}
JSON
mv -f "$home/.install.json.new" "$home/install.json"

if [ "$skills_mode" = managed ]; then
  TIDEWIRE_AUTO_UPDATE_RUNNING=1 TIDEWIRE_HOME="$home" "$home/bin/tidewire" install \
    --runtimes "$runtimes" ||
    say "warning: installing the skills failed; run: $home/bin/tidewire install"
fi

say "installed tidewire $version: $home/bin/tidewire"
case ":${PATH:-}:" in
  *":$home/bin:"*) ;;
  *) say "add $home/bin to your PATH" ;;
esac
