#!/usr/bin/env bash
# Installs Debian packages. Harmless when they are installed already.
#   scripts/install-deps.sh            what building and running ferrix2, ferrixcon2 and ferrix-relay needs
#   scripts/install-deps.sh --tests    also the peers of the tests (scripts/test.sh, CI): an FTP server,
#                                      sshd, Xvfb, a test system bus, the Turkish locale, the fuzzers' clang
#   scripts/install-deps.sh --bench    also lftp and vsftpd for scripts/transfer_bench.sh
# A server that a run installs is neither started nor enabled at boot: the tests and the benchmark
# run their own, on ports of their own. A server installed before is left as it is.
set -euo pipefail

build_packages=(g++ binutils cmake make pkg-config libpoco-dev libelf-dev libsystemd-dev libpam0g-dev libacl1-dev
  qt6-base-dev libgl-dev)
run_packages=(systemd dbus libpam-modules libpam-runtime openssh-client qt6-qpa-plugins fonts-dejavu-core)
test_packages=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libcrypt-dev python3 python3-pyftpdlib
  dbus-daemon dbus-user-session polkitd util-linux passwd acl xvfb xauth x11-utils locales)
test_servers=(openssh-server)
bench_packages=(lftp)
bench_servers=(vsftpd)

tests=0 bench=0
for arg in "$@"; do
  case "$arg" in
    --tests) tests=1 ;;
    --bench) bench=1 ;;
    *) echo "usage: $0 [--tests] [--bench]" >&2; exit 2 ;;
  esac
done

packages=("${build_packages[@]}" "${run_packages[@]}")
servers=()
[ "$tests" -eq 1 ] && packages+=("${test_packages[@]}") && servers+=("${test_servers[@]}")
[ "$bench" -eq 1 ] && packages+=("${bench_packages[@]}") && servers+=("${bench_servers[@]}")

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# missing PACKAGE...: the packages that are not installed.
missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || echo "$p"
  done
}

apt_install() {
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$@"
}

# A service of a server package, kept from starting with the machine (systemd or SysV init).
disable_at_boot() {
  local service="$1"
  if command -v systemctl >/dev/null && systemctl is-enabled --quiet "$service.service" 2>/dev/null; then
    $SUDO systemctl disable --quiet "$service.service"
  fi
  if [ -x "/etc/init.d/$service" ]; then
    $SUDO update-rc.d "$service" disable >/dev/null
  fi
}

mapfile -t new_packages < <(missing "${packages[@]}")
mapfile -t new_servers < <(missing "${servers[@]}")
if [ ${#new_packages[@]} -gt 0 ] || [ ${#new_servers[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
fi
[ ${#new_packages[@]} -eq 0 ] || apt_install "${new_packages[@]}"

if [ ${#new_servers[@]} -gt 0 ]; then
  # policy-rc.d answers "not now" to the packages' start of their services (invoke-rc.d and
  # deb-systemd-invoke ask it); one the machine has already is kept.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    trap '$SUDO rm -f "$policy"' EXIT
    trap 'exit 1' INT TERM
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 0755 "$policy"
  fi
  apt_install "${new_servers[@]}"
  for server in "${new_servers[@]}"; do
    case "$server" in
      openssh-server) disable_at_boot ssh ;;
      vsftpd) disable_at_boot vsftpd ;;
    esac
  done
fi

# The Turkish locale, whose dotless i shows that ASCII letters are lowered as ASCII. It is listed
# in /etc/locale.gen, so that the locale-gen of each upgrade of the package locales keeps it.
if [ "$tests" -eq 1 ]; then
  gen=/etc/locale.gen
  if ! grep -qE '^tr_TR\.UTF-8 UTF-8[[:space:]]*$' "$gen" 2>/dev/null; then
    if grep -qE '^#[[:space:]]*tr_TR\.UTF-8 UTF-8[[:space:]]*$' "$gen" 2>/dev/null; then
      $SUDO sed -i -E 's/^#[[:space:]]*(tr_TR\.UTF-8 UTF-8)[[:space:]]*$/\1/' "$gen"
    else
      echo 'tr_TR.UTF-8 UTF-8' | $SUDO tee -a "$gen" >/dev/null
    fi
  fi
  locale -a | grep -qix 'tr_TR.utf8' || $SUDO locale-gen --keep-existing
fi
