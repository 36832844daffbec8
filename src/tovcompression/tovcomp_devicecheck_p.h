// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_DEVICECHECK_P_H
#define TOVCOMPRESSION_TOVCOMP_DEVICECHECK_P_H

#include <QtCore/QIODevice>
#include <QtCore/QString>

namespace TOV {

/*
    Why \a device cannot serve the \a direction (QIODevice::ReadOnly or QIODevice::WriteOnly),
    or an empty text when it is there and open that way. The codec classes share these texts.
*/
inline QString deviceProblem(const QIODevice *device, QIODevice::OpenModeFlag direction)
{
    const bool reading = direction == QIODevice::ReadOnly;
    if (!device) {
        return reading ? QStringLiteral("No QIODevice for reading available")
                       : QStringLiteral("No QIODevice for writing available");
    }
    if (!device->openMode().testFlag(direction)) {
        return reading ? QStringLiteral("QIODevice not opened for reading")
                       : QStringLiteral("QIODevice not opened for writing");
    }
    return QString();
}

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_DEVICECHECK_P_H
