#include "singleinstance.h"

#include <QSharedMemory>

bool claimSingleInstance(QSharedMemory &segment)
{
    // Here a segment outlives a crashed owner. Detaching as its last user removes it,
    // while a running instance keeps it attached, so the second attach tells them apart.
    if (segment.attach(QSharedMemory::ReadWrite))
        segment.detach();
    if (segment.attach(QSharedMemory::ReadWrite))
        return false;
    return segment.create(1, QSharedMemory::ReadWrite);
}
