# The Debian archive this machine's apt uses for its own release's main component, which the roots
# of the suites are made from. Source this file, then:
#   archive_uri   prints its address, or says on standard error that apt names none (status 1)
archive_uri() {
  # awk reads to the end: under the callers' pipefail, apt stopped by a closed pipe would fail it.
  local codename uri
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' |
    awk -v release="$codename" '!found && $2 == release && $3 == "main" { print $1; found = 1 }')
  [[ -n $uri ]] || { echo "apt on this machine names no archive for $codename main" >&2; return 1; }
  echo "$uri"
}
