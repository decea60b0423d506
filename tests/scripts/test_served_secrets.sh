#!/bin/bash
# scripts/served-secrets on made-up network-boot folders shaped like scripts/netboot-image's: an
# initrd of a plain cpio archive followed by a zstd-compressed one, and root.img, a cpio archive
# holding a squashfs root. A clean folder passes though its root holds a program with a private
# key's first line in it (as ssh-keygen does) and root's authorized_keys; a private key, a host
# key, an OpenPGP secret key (beside public firmware keys) or a VNC password file anywhere inside
# fails it, named; data it cannot read through is an error, not a pass. Then scripts/netboot-image's refusals, which come before any build:
# --vnc-password-file, a private key or a line that is no public key as --remote-key.
set -u
. "$BRENLOW_TESTS/sandbox/lib.sh"
for tool in mksquashfs unsquashfs cpio zstd ssh-keygen python3 gpg; do
    command -v "$tool" >/dev/null || sbx_skip "served secrets: $tool is missing (scripts/setup installs it)"
done
work=$BRENLOW_SANDBOX/served
mkdir -p "$work"
ssh-keygen -q -t ed25519 -N '' -C maker -f "$work/maker" || sbx_fail "ssh-keygen"

# unit NAME: the initrd and root trees of an ordinary unit, $work/NAME.initrd and $work/NAME.root.
unit() {
    mkdir -p "$work/$1.initrd/scripts" "$work/$1.root/usr/bin" "$work/$1.root/root/.ssh"
    echo 'mount the root' > "$work/$1.initrd/scripts/brenlow"
    cp "$(command -v ssh-keygen)" "$work/$1.root/usr/bin/"
    cp "$work/maker.pub" "$work/$1.root/root/.ssh/authorized_keys"
}
# folder NAME: the folder served for unit NAME, $work/NAME.pxe.
folder() {
    local dir=$work/$1.pxe
    mkdir -p "$dir" "$work/$1.early/kernel" "$work/$1.cpio"
    echo microcode > "$work/$1.early/kernel/firmware.bin"
    { (cd "$work/$1.early" && find . | cpio -o -H newc --quiet)
      (cd "$work/$1.initrd" && find . | cpio -o -H newc --quiet | zstd -q); } > "$dir/initrd.img"
    mksquashfs "$work/$1.root" "$work/$1.cpio/root.squashfs" -quiet -no-progress -noappend >/dev/null
    (cd "$work/$1.cpio" && echo root.squashfs | cpio -o -H newc --quiet) > "$dir/root.img"
    echo '#!ipxe' > "$dir/boot.ipxe"
}
# scan NAME STATUS [FINDING...]: served-secrets on NAME's folder ends with STATUS and prints the
# FINDINGs (each "PATH: what") and nothing else.
scan() {
    local name=$1 status=$2 out got
    shift 2
    folder "$name"
    out=$("$BRENLOW_SOURCE/scripts/served-secrets" "$work/$name.pxe" 2>&1)
    got=$?
    echo "$name: status $got${out:+, $out}"
    [ "$got" = "$status" ] || sbx_fail "$name: served-secrets ended with $got, not $status"
    [ $# = 0 ] || [ "$status" != 1 ] ||
        sbx_expect_eq "$name's findings" "$(printf "$work/$name.pxe/%s\n" "$@" | sort)" "$(sort <<<"$out")"
}

unit clean
scan clean 0
unit key
cp "$work/maker" "$work/key.root/root/.ssh/id_ed25519"
scan key 1 "root.img:/root.squashfs:/root/.ssh/id_ed25519: a private key"
unit host
mkdir -p "$work/host.root/etc/ssh" && ssh-keygen -l -f "$work/maker.pub" > "$work/host.root/etc/ssh/ssh_host_ed25519_key.pub"
scan host 1 "root.img:/root.squashfs:/etc/ssh/ssh_host_ed25519_key.pub: an SSH host key"
unit vnc
mkdir -p "$work/vnc.initrd/etc/brenlow" "$work/vnc.root/root/.vnc"
head -c 8 /dev/urandom > "$work/vnc.initrd/etc/brenlow/vncpasswd"
head -c 8 /dev/urandom > "$work/vnc.root/root/.vnc/passwd"
scan vnc 1 "initrd.img:/etc/brenlow/vncpasswd: a VNC password file" \
    "root.img:/root.squashfs:/root/.vnc/passwd: a VNC password file"
unit pgp
mkdir -p "$work/gnupg" "$work/pgp.root/etc/brenlow" && chmod 700 "$work/gnupg"
gpg --homedir "$work/gnupg" --batch --passphrase '' --quick-gen-key maker ed25519 sign 2>/dev/null &&
    gpg --homedir "$work/gnupg" --export maker > "$work/pgp.root/etc/brenlow/firmware-keys.gpg" &&
    gpg --homedir "$work/gnupg" --batch --pinentry-mode loopback --passphrase '' --export-secret-keys maker \
        > "$work/pgp.root/etc/brenlow/signing.gpg" || sbx_fail "gpg could not make the maker's key"
scan pgp 1 "root.img:/root.squashfs:/etc/brenlow/signing.gpg: an OpenPGP secret key"
unit unreadable
folder unreadable && echo 'not an initrd' | gzip > "$work/unreadable.pxe/extra.img"
scan unreadable 2

# netboot-image refuses before it builds anything (should it not, the time limit ends it).
refused() {
    local what=$1 words=$2 out status
    shift 2
    out=$(BRENLOW_BUILD=$work/build BRENLOW_NETBOOT_CACHE=$work/cache timeout 60 \
          "$BRENLOW_SOURCE/scripts/netboot-image" "$@" "$work/never" 2>&1)
    status=$?
    echo "$what: status $status, $out"
    [ "$status" = 2 ] && grep -q -- "$words" <<<"$out" || sbx_fail "netboot-image did not refuse $what saying \"$words\""
    [ ! -e "$work/never" ] || sbx_fail "netboot-image made a folder after refusing $what"
}
echo secret > "$work/password"
refused "a VNC password" "every host on the LAN can fetch.*--remote-key" --vnc-password-file "$work/password"
refused "a private key" "is a private key" --remote-key "$work/maker"
printf '%s\nssh-ed25519 AAAAnot-a-key maker\n' "$(cat "$work/maker.pub")" > "$work/mixed.pub"
refused "a line that is no key" "line 2 of .* is no OpenSSH public key" --remote-key "$work/mixed.pub"
echo "PASS: served-secrets finds private keys, host keys and password files in the initrd and the squashfs root; netboot-image refuses a VNC password and private keys"
