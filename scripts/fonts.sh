# Fontconfig files for showing the window in chosen fonts (FONTCONFIG_FILE). Source this file, then:
#   packaged_fonts_conf DIR   the fonts as the installed Debian package has them: the machine's,
#                             and Wine's Tahoma through the fontconfig file the package installs
#                             (packaging/60-pryl-controller-tahoma.conf)
#   dejavu_sans_only_conf DIR DejaVu Sans alone, which every request falls back to, as in the
#                             window tests' run in other fonts
# Each writes its file into DIR and prints its path.
packaged_fonts_conf() {
  local conf="$1/packaged-fonts.conf" here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  mkdir -p "$1"
  printf '<fontconfig><include>/etc/fonts/fonts.conf</include><include>%s</include></fontconfig>\n' \
    "$here/packaging/60-pryl-controller-tahoma.conf" >"$conf"
  echo "$conf"
}

dejavu_sans_only_conf() {
  local conf="$1/dejavu-sans-only.conf" fonts="$1/dejavu-sans"
  mkdir -p "$fonts"
  ln -sf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$fonts/DejaVuSans.ttf"
  printf '<fontconfig><dir>%s</dir><cachedir>%s/cache</cachedir></fontconfig>\n' "$fonts" "$1" >"$conf"
  echo "$conf"
}
