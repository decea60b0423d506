#!/bin/bash
# firmware_signature.sh SIGNATURE ARCHIVE: is ARCHIVE what the maker signed?
# firmware_signature.sh --required: does this image verify firmware at all (exit 0), or not (3)? SIGNATURE is the
# detached OpenPGP signature beside it (MODEL_VERSION.tar.sig, from gpg --detach-sign); ARCHIVE
# "-" reads the archive from standard input, so a download is checked as it streams. gpgv checks
# it against the maker's keys the image carries, /etc/brenlow/firmware-keys.gpg (as gpg --export
# writes them; BRENLOW_FIRMWARE_KEYS names another file), and nothing else: no key on this
# machine, no key fetched from anywhere.
# Prints one line: why the archive was refused, or whose key signed it.
# Exit status: 0 signed by a maker's key, 1 refused (changed, unsigned, another key, no
# signature), 3 the image carries no maker's keys (firmware is not verified), 2 bad usage.
set -u
keys=${BRENLOW_FIRMWARE_KEYS:-/etc/brenlow/firmware-keys.gpg}
if [ "${1:-}" = --required ] && [ $# -eq 1 ]; then
    [ -s "$keys" ] || { echo "not verified: this image carries no maker's keys ($keys)"; exit 3; }
    exit 0
fi
[ $# -eq 2 ] || { echo "usage: firmware_signature.sh SIGNATURE ARCHIVE|- (or --required)" >&2; exit 2; }
if [ ! -s "$keys" ]; then
    [ "$2" = - ] && cat >/dev/null
    echo "not verified: this image carries no maker's keys ($keys)"
    exit 3
fi
if [ ! -s "$1" ]; then
    [ "$2" = - ] && cat >/dev/null
    echo "refused: no signature beside the archive"
    exit 1
fi
home=$(mktemp -d) || { echo "refused: no room for gpgv's home"; exit 1; }
trap 'rm -rf "$home"' EXIT
# gpgv's status lines say what it found; only a good signature by a key of the file counts.
status=$(gpgv --homedir "$home" --keyring "$(realpath "$keys")" --status-fd 1 -- "$1" "$2" 2>/dev/null)
result=$?
signer=$(sed -n 's/^\[GNUPG:\] GOODSIG [0-9A-F]* //p' <<<"$status" | head -n 1)
if [ $result = 0 ] && [ -n "$signer" ]; then
    echo "signed by $signer"
    exit 0
fi
case "$status" in
    *"BADSIG"*) echo "refused: the archive was changed after it was signed" ;;
    *"NO_PUBKEY"*|*"ERRSIG"*) echo "refused: signed by a key that is not the maker's" ;;
    *"NODATA"*) echo "refused: ${1##*/} is no signature" ;;
    *) echo "refused: the signature does not prove the archive (gpgv exit $result)" ;;
esac
exit 1
