#pragma once

class QSharedMemory;

// Claims the one-instance segment: false when another running Update holds it or it
// cannot be created. A segment left behind by a crashed run is removed first.
bool claimSingleInstance(QSharedMemory &segment);
