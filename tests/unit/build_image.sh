#!/bin/bash
# Builds the network-boot folder (build/pxe) from the packages of this build, for the
# virtual-unit tests: a production unit's image (Install Image is shown) whose root lets in one
# SSH key, made for this run in a folder of its own under /var/tmp (build/unit/remote-key names
# it; the virtual-unit test logs in with it). The package cache outside the build makes a repeated
# run download nothing that did not change; the time taken is printed. Then the folder and the
# image are checked: every file matches its SHA256SUMS line, VERSION names the version, kernel and
# packages, no half-built folder is left beside it, both menus have the same entries; every
# kernel module a kept module depends on is in the image, the network and graphics drivers of
# thin clients, docks and virtual units are there, so is every firmware file the Realtek, Intel
# and AMD (APU) drivers name, the folder is at most 200 MB; what it serves holds no private key
# and no password file (scripts/served-secrets, again), root's authorized_keys is root's alone
# and holds the run's key, the root has no SSH host key and enables sshd, keys only.
. "$BRENLOW_TESTS/sandbox/lib.sh"
[ "$(id -u)" = 0 ] || sbx_skip "unit image: mmdebstrap needs root"
for tool in mmdebstrap mksquashfs unsquashfs cpio modinfo ssh-keygen; do
    command -v "$tool" >/dev/null || sbx_skip "unit image: $tool is missing (scripts/setup installs it)"
done
# The UEFI units of the tests boot OVMF: missing, it is better said now than after the build.
for file in /usr/share/OVMF/OVMF_CODE_4M.fd /usr/share/OVMF/OVMF_VARS_4M.fd \
            /usr/share/OVMF/OVMF_CODE_4M.ms.fd /usr/share/OVMF/OVMF_VARS_4M.ms.fd; do
    [ -f "$file" ] || sbx_skip "unit image: $file is missing (scripts/setup installs ovmf)"
done
# Not in the sandbox (mmdebstrap downloads from the archive): a work folder of its own.
check=$(mktemp -d /var/tmp/brenlow-image-check.XXXXXX)
trap 'rm -rf "$check"' EXIT
started=$(date +%s)
mkdir -p "$BRENLOW_BUILD/unit"
# This run's key, outside the source and build trees; the previous run's goes.
pointer=$BRENLOW_BUILD/unit/remote-key
if [ -f "$pointer" ]; then
    old_key=$(cat "$pointer")
    case "$old_key" in /var/tmp/brenlow-unit-key.*/id_ed25519) rm -rf "$(dirname "$old_key")" ;; esac
fi
key=$(mktemp -d /var/tmp/brenlow-unit-key.XXXXXX)/id_ed25519
ssh-keygen -q -t ed25519 -N '' -C brenlow-unit-test -f "$key" || sbx_fail "ssh-keygen could not make the run's key"
echo "$key" > "$pointer"
version=$(sed -n 's/.*BRENLOW_PACKAGE_VERSION "\([^"]*\)".*/\1/p' "$BRENLOW_SOURCE/packaging/CMakeLists.txt")
BRENLOW_NO_BUILD=1 BRENLOW_VERSION_LINE="Brenlow Service production v$version" \
    "$BRENLOW_SOURCE/scripts/netboot-image" --remote-key "$key.pub" "$BRENLOW_BUILD/pxe" |
    tee "$check/image.out"
[ "${PIPESTATUS[0]}" = 0 ] || sbx_fail "scripts/netboot-image failed"
echo "unit image: built in $(( $(date +%s) - started )) s"
out=$BRENLOW_BUILD/pxe

(cd "$out" && sha256sum --quiet -c SHA256SUMS) || sbx_fail "the folder does not match its SHA256SUMS"
for file in vmlinuz initrd.img root.img boot.ipxe lpxelinux.0 pxelinux.cfg/default undionly.kpxe \
            shimx64.efi grubx64.efi grub/grub.cfg grub/x86_64-efi/http.mod VERSION; do
    grep -q "  $file\$" "$out/SHA256SUMS" ||
        sbx_fail "$file is missing from the folder or from its SHA256SUMS"
done
head -n 3 "$out/VERSION"
grep -Eq '^Brenlow Service (production )?v' "$out/VERSION" || sbx_fail "VERSION has no version line"
kernel=$(sed -n 's/^kernel: //p' "$out/VERSION")
[ -n "$kernel" ] && grep -aq "$kernel" "$out/vmlinuz" || sbx_fail "VERSION names kernel '$kernel', not the one in vmlinuz"
grep -Eq '^  (linux-image-[0-9][^ ]*|brenlow) ' "$out/VERSION" || sbx_fail "VERSION lists no packages"
grep -Eq '^firmware: [1-9][0-9]* files' "$out/VERSION" || sbx_fail "VERSION counts no firmware"
[ "$(du -sb "$out" | cut -f1)" -le $(( 200 * 1048576 )) ] || sbx_fail "the folder is over 200 MB: $(du -sh "$out")"
# The same five entries in both menus.
sbx_expect_eq "GRUB's entries" "service auto-restore auto-restore-reboot auto-install auto-install-reboot" \
    "$(sed -n 's/^menuentry .* --id \([^ ]*\) {$/\1/p' "$out/grub/grub.cfg" | xargs)"
sbx_expect_eq "PXELINUX's entries" "service auto-restore auto-restore-reboot auto-install auto-install-reboot" \
    "$(sed -n 's/^LABEL //p' "$out/pxelinux.cfg/default" | xargs)"
! ls -d "$(dirname "$out")"/.pxe.new.* 2>/dev/null || sbx_fail "a half-built folder was left beside the folder"

# The root as the unit gets it.
root=$check/root
mkdir -p "$check/cpio"
(cd "$check/cpio" && cpio -i --quiet < "$BRENLOW_BUILD/pxe/root.img") || sbx_fail "root.img is no cpio archive"
unsquashfs -q -n -d "$root" "$check/cpio/root.squashfs" usr/lib/modules usr/lib/firmware etc/brenlow etc/ssh \
    root/.ssh >/dev/null || sbx_fail "root.squashfs cannot be read"

# SSH, the one way in: the run's key for root alone, no host key (the unit makes its own), keys only.
"$BRENLOW_SOURCE/scripts/served-secrets" "$out" || sbx_fail "the folder serves a private key or a password file"
grep -q 'looking for private keys and password files' "$check/image.out" || sbx_fail "the build did not look for secrets"
listing=$(unsquashfs -lls "$check/cpio/root.squashfs" root/.ssh root/.ssh/authorized_keys)
echo "$listing" | grep -Eq -- '^drwx------ root/root .*/root/.ssh$' && echo "$listing" | grep -Eq -- '-rw------- root/root .*/root/.ssh/authorized_keys$' ||
    sbx_fail "root's authorized_keys or its folder is not root's alone: $listing"
sbx_expect_eq "root's authorized_keys" "$(cat "$key.pub")" "$(cat "$root/root/.ssh/authorized_keys")"
! ls "$root"/etc/ssh/ssh_host_* 2>/dev/null || sbx_fail "the image holds SSH host keys"
for setting in "PasswordAuthentication no" "KbdInteractiveAuthentication no" "PermitRootLogin prohibit-password"; do
    grep -qx "$setting" "$root/etc/ssh/sshd_config.d/brenlow.conf" || sbx_fail "sshd's settings lack $setting"
done
unsquashfs -lls "$check/cpio/root.squashfs" etc/systemd/system/multi-user.target.wants/ssh.service | grep -q 'ssh.service ->' ||
    sbx_fail "sshd is not enabled in the image"

# Every kept module's depends= record names kept modules only.
declare -A kept=()
mapfile -t modules < <(find "$root/usr/lib/modules" -name '*.ko*')
for file in "${modules[@]}"; do
    name=$(basename "$file"); name=${name%%.ko*}; kept[${name//-/_}]=1
done
missing=()
for file in "${modules[@]}"; do
    for dep in $(modinfo -F depends "$file" | tr ',' ' '); do
        [ -n "${kept[${dep//-/_}]:-}" ] || missing+=("$(basename "$file") needs $dep")
    done
done
[ ${#missing[@]} = 0 ] || sbx_fail "${#missing[@]} kept modules miss a dependency: ${missing[*]:0:20}"
# The wired cards of thin clients and docks, their USB adapters, virtual units, and graphics.
absent=
for name in e1000e igb igc r8169 tg3 bnx2 mii usbnet r8152 ax88179_178a cdc_ether cdc_ncm asix \
            virtio_net i915 amdgpu radeon virtio_gpu bochs cifs fuse usb_storage xhci_pci; do
    [ -n "${kept[$name]:-}" ] || absent="$absent $name"
done
[ -z "$absent" ] || sbx_fail "drivers missing from the image:$absent"
# Every firmware file these drivers in the image name (amdgpu: the thin clients' APU families),
# plain or xz-compressed (Debian 12's kernel loads both).
counts=
for driver in r8169 r8152 i915 amdgpu; do
    names=$(modinfo -F firmware "$(find "$root/usr/lib/modules" -name "$driver.ko*")" | sort -u)
    [ $driver != amdgpu ] ||
        names=$(grep -E '^amdgpu/(stoney|raven|picasso|raven2|renoir|green_sardine|yellow_carp)_' <<<"$names")
    [ -n "$names" ] || sbx_fail "$driver names no firmware"
    counts="$counts $driver $(wc -l <<<"$names")"
    for name in $names; do
        fw=$root/usr/lib/firmware/$name
        [ -e "$fw" ] || [ -e "$fw.xz" ] || absent="$absent $name"
    done
done
[ -z "$absent" ] || sbx_fail "firmware missing from the image:$absent"
echo "unit image: firmware present:$counts ($(du -sm --apparent-size "$root/usr/lib/firmware" | cut -f1) MB)"
grep -q 'no --remote-key' "$check/image.out" && sbx_fail "the build says the image has no remote view although a key was given"
echo "unit image: ${#modules[@]} kernel modules, every dependency kept; $(du -sm --apparent-size "$BRENLOW_BUILD/pxe" | cut -f1) MB in build/pxe"
