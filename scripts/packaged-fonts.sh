# The fonts as the installed Debian package has them: the machine's, and Wine's Tahoma through the
# fontconfig file the package installs (packaging/60-pryl-controller-tahoma.conf). Source this
# file, then:
#   packaged_fonts_conf DIR   writes DIR/packaged-fonts.conf, for FONTCONFIG_FILE, and prints its path
packaged_fonts_conf() {
  local conf="$1/packaged-fonts.conf" here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  mkdir -p "$1"
  printf '<fontconfig><include>/etc/fonts/fonts.conf</include><include>%s</include></fontconfig>\n' \
    "$here/packaging/60-pryl-controller-tahoma.conf" >"$conf"
  echo "$conf"
}
