# Sourced by scripts/deps and scripts/peers: the cache of pinned npm packages
# that the tests and the peer checks use (outside the repository, reused by
# later runs), and how a directory of it is filled.

# The cache root; TIDEWIRE_PEERS_CACHE moves it.
peers_cache() {
  printf '%s\n' "${TIDEWIRE_PEERS_CACHE:-$HOME/.cache/tidewire-peers}"
}

# The MCP proxy the bridge runs and the MCP SDK the bridge tests build a
# loopback server and client with.
BRIDGE_PACKAGES=(mcp-remote@0.15.1 @modelcontextprotocol/sdk@1.32.2)

# npm_cache_install DIR NAME@VERSION...: installs the packages into DIR
# (DIR/node_modules) unless every one is there at its pinned version.
npm_cache_install() {
  local dir="$1"
  shift
  local spec name version have missing=0
  for spec in "$@"; do
    name="${spec%@*}"
    version="${spec##*@}"
    have="$(node -p "require('$dir/node_modules/$name/package.json').version" 2>/dev/null || true)"
    [ "$have" = "$version" ] || missing=1
  done
  if [ "$missing" -eq 0 ]; then
    echo "npm cache: $* present in $dir"
    return 0
  fi
  mkdir -p "$dir"
  echo "npm cache: installing $* into $dir"
  npm install --prefix "$dir" --no-audit --no-fund --loglevel=error \
    --no-update-notifier --save-exact "$@"
}
