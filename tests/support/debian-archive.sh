# Sourced by the scripts that make Debian roots with mmdebstrap: sets $mirror to the archive this
# machine's apt uses for its own release (which carries the other releases too), or ends the
# script with a message when there is none or mmdebstrap is missing.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' |
  awk -v release="$codename" '$2 == release && $3 == "main" { print $1; exit }')
[[ -n $mirror ]] || { echo "apt on this machine names no archive for $codename main" >&2; exit 1; }
command -v mmdebstrap >/dev/null || { echo "mmdebstrap is missing (scripts/setup installs it)" >&2; exit 1; }
