# Sourced by the suites that make Debian roots with mmdebstrap. debian_archive prints the address
# of the archive that this machine's own release comes from, which carries the other suites too.
debian_archive() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' |
    awk -v release="$codename" '$2 == release && $3 == "main" { print $1; exit }'
}
