# shellcheck shell=bash disable=SC2034 # its variables are for the caller
# Sourced by the scripts that install Debian packages (scripts/bootstrap,
# scripts/windows, tests/packaging/check_debian_packages.sh): packages by
# name, through sudo unless root, the package lists read once a run.
#
#   apt_installed PACKAGE   whether the package is installed
#   apt_install PACKAGE...  installs those of them that are missing (listed
#                           in apt_missing), reading the lists first
#   apt_update              reads the package lists; again after a change
#                           of sources or architectures
#   apt_get ARGUMENTS...    apt-get as root
#   sudo_cmd                the prefix for any other command run as root
export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
apt_lists_read=0
apt_missing=()

apt_get() {
  "${sudo_cmd[@]}" apt-get "$@"
}

apt_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

apt_update() {
  apt_get update -qq || return 1
  apt_lists_read=1
}

apt_install() {
  local p
  apt_missing=()
  for p in "$@"; do
    apt_installed "$p" || apt_missing+=("$p")
  done
  [ ${#apt_missing[@]} -gt 0 ] || return 0
  if [ "$apt_lists_read" -eq 0 ]; then
    apt_update || return 1
  fi
  echo "installing ${apt_missing[*]}"
  apt_get install -y -qq --no-install-recommends "${apt_missing[@]}"
}
