#!/bin/bash
# Installs the build into a scratch prefix and checks what a user gets: the
# four programs, a man page for each, bash completion and the desktop entry.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/fx-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for t in fx fx-render fx-dump fx-song; do
  [ -x "$prefix/bin/$t" ] || { echo "missing program $t"; status=1; }
  page="$prefix/share/man/man1/$t.1"
  if [ -s "$page" ]; then
    grep -q '^\.SH NAME' "$page" || { echo "$t.1 has no NAME section"; status=1; }
  else
    echo "missing man page $t.1"; status=1
  fi
  [ -s "$prefix/share/bash-completion/completions/$t" ] || { echo "missing completion for $t"; status=1; }
done
grep -q '^Exec=fx ' "$prefix/share/applications/fx.desktop" || { echo "desktop entry without Exec=fx"; status=1; }
# The installed tools run from the prefix, and their completion completes.
"$prefix/bin/fx-render" --version | grep -q '^fx-render ' || { echo "fx-render --version"; status=1; }
got=$(bash -c "source '$prefix/share/bash-completion/completions/fx-render'
  COMP_WORDS=(fx-render --for); COMP_CWORD=1; _fx_render; echo \${COMPREPLY[*]}
  COMP_WORDS=(fx-render --format f); COMP_CWORD=2; _fx_render; echo \${COMPREPLY[*]}
  COMP_WORDS=(fx-song c); COMP_CWORD=1; _fx_song; echo \${COMPREPLY[*]}")
[ "$got" = $'--format\nflac\ncompile check' ] || { echo "completion gave: $got"; status=1; }
exit $status
