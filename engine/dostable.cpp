/*
 * Sorts the four primary records of a DOS table into system, data and recovery roles, can swap the
 * starts of the data and recovery partitions, and rewrites the table on a device through libfdisk.
 * The constructor keeps pointers into the caller's records, so a move changes the caller's sector
 * too. AdjustDosDataTablePositionOnDisk computes the new start with MovedDataStart, then hands
 * over to UpdateDosPartitionTableOnDisk. That method builds a fresh DOS label from the slots and
 * leaves a step code in updateStatus.
 */
#include "dostable.h"

#include <libfdisk/libfdisk.h>

#pragma push_macro("slots")
#undef slots

DosTable::DosTable(DosPartitionInfo *records, QObject *parent)
    : SystemUtils(parent)
{
    // A record starting at sector 0 counts as empty and takes no role; when two records fit one
    // role, the later one wins.
    for (int i = 0; i < 4; ++i) {
        slots[i] = records + i;
        if (slots[i]->firstLba == 0)
            continue;
        ++usedSlots;
        if (slots[i]->type == 0x27)
            recoverySlot = i;
        else if (slots[i]->type == 0x07 && slots[i]->sectorCount > SYSTEM_LIMIT)
            dataSlot = i;
        else if (slots[i]->type == 0x07 || slots[i]->type == 0xEF)
            systemSlot = i;
    }
}

quint64 DosTable::MovedDataStart() const
{
    if (!DataMustMove())
        return dataSlot >= 0 ? slots[dataSlot]->firstLba : 0;
    // The recovery partition will take the data partition's start, so its end is that start plus
    // its own size, rounded up to a multiple of 2048: data at 2048 and a recovery size of 1000000
    // sectors give 1002048, then 1003520.
    const quint64 recoveryEnd = quint64(slots[dataSlot]->firstLba) + slots[recoverySlot]->sectorCount;
    return (recoveryEnd + 2047) / 2048 * 2048;
}

bool DosTable::AdjustDosDataTablePositionOnDisk(const QString &device)
{
    if (DataMustMove()) {
        const quint64 dataStart = MovedDataStart();
        // A DOS record holds 32-bit sector numbers; when this refuses, nothing has been changed
        // yet.
        if (dataStart + slots[dataSlot]->sectorCount > 0xFFFFFFFFull) {
            LogDebug(QStringLiteral("DosTable: the data partition cannot move to sector %1, past a DOS table's reach").arg(dataStart));
            return false;
        }
        ExecuteCommand(QStringLiteral("sgdisk -ZZZ ") + device, 60000);
        // The data partition's old start is read here before the next line overwrites it; each
        // partition keeps its own size, type and status.
        slots[recoverySlot]->firstLba = slots[dataSlot]->firstLba;
        slots[dataSlot]->firstLba = quint32(dataStart);
    }
    return UpdateDosPartitionTableOnDisk(device);
}

bool DosTable::UpdateDosPartitionTableOnDisk(const QString &device)
{
    // The step that failed: 1 label, 2 allocation, 3 clearing, 10 plus the slot for a setting, 20
    // plus the slot for adding, 30 boot flag, 40 write.
    updateStatus = 0;
    fdisk_context *cxt = fdisk_new_context();
    if (cxt == nullptr)
        return false;
    if (fdisk_assign_device(cxt, device.toLatin1().constData(), 0) != 0) {
        LogDebug(QStringLiteral("Error occcured processing DOS partition table %1").arg(-1));
        fdisk_unref_context(cxt);
        return false;
    }
    fdisk_partition *pa = nullptr;
    fdisk_parttype *type = nullptr;
    int rc = fdisk_create_disklabel(cxt, "dos");
    if (rc != 0) {
        updateStatus = 1;
    } else {
        fdisk_disable_dialogs(cxt, 1);
        pa = fdisk_new_partition();
        type = fdisk_new_parttype();
        if (pa == nullptr || type == nullptr) {
            updateStatus = 2;
            rc = -ENOMEM;
        } else {
            rc = fdisk_delete_all_partitions(cxt);
            if (rc != 0)
                updateStatus = 3;
        }
    }

    int bootSlot = -1;
    for (int i = 0; i < 4 && updateStatus == 0; ++i) {
        const DosPartitionInfo *slot = slots[i];
        // An empty slot stays empty: libfdisk would place a partition of its own choosing there.
        if (slot->firstLba == 0 || slot->sectorCount == 0)
            continue;
        // One partition object serves every slot, so it is reset first. Defaults are switched off
        // so that start, size and number come only from the record, and number i keeps each
        // partition in its own slot.
        fdisk_reset_partition(pa);
        if ((rc = fdisk_partition_start_follow_default(pa, 0)) != 0
            || (rc = fdisk_partition_end_follow_default(pa, 0)) != 0
            || (rc = fdisk_partition_set_start(pa, slot->firstLba)) != 0
            || (rc = fdisk_partition_set_size(pa, slot->sectorCount)) != 0
            || (rc = fdisk_partition_size_explicit(pa, 1)) != 0   // the size as recorded, not aligned
            || (rc = fdisk_partition_end_follow_default(pa, 0)) != 0
            || (rc = fdisk_parttype_set_code(type, slot->type)) != 0
            || (rc = fdisk_partition_set_type(pa, type)) != 0
            || (rc = fdisk_partition_partno_follow_default(pa, 0)) != 0
            || (rc = fdisk_partition_set_partno(pa, size_t(i))) != 0) {
            updateStatus = 10 + i;
            break;
        }
        // With several nonzero statuses, the last such slot gets the active flag.
        if (slot->status != 0)
            bootSlot = i;
        const int added = fdisk_add_partition(cxt, pa, nullptr);
        if (added != 0) {
            // A partition that does not fit is not silently left out of the table we write.
            LogDebug(QStringLiteral("fdisk_add_partition returned %1").arg(added));
            rc = added;
            updateStatus = 20 + i;
        }
    }
    if (updateStatus == 0 && bootSlot >= 0 && (rc = fdisk_toggle_partition_flag(cxt, size_t(bootSlot), DOS_FLAG_ACTIVE)) != 0)
        updateStatus = 30;
    if (updateStatus == 0 && (rc = fdisk_write_disklabel(cxt)) != 0)
        updateStatus = 40;

    if (updateStatus != 0) {
        LogDebug(QStringLiteral("Error occcured processing DOS partition table %1").arg(rc));
        // Argument 1 skips the sync when a step failed.
        if (fdisk_deassign_device(cxt, 1) != 0)
            LogDebug(QStringLiteral("Error occured during DOS deassign"));
    } else if (fdisk_deassign_device(cxt, 0) != 0) {
        LogDebug(QStringLiteral("Error occured during DOS deassign"));
    }
    if (type != nullptr)
        fdisk_unref_parttype(type);
    if (pa != nullptr)
        fdisk_unref_partition(pa);
    fdisk_unref_context(cxt);
    return updateStatus == 0;
}

#pragma pop_macro("slots")
