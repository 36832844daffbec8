// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOREAPPLICATION_TOVCOREAPPLICATION_H
#define TOVCOREAPPLICATION_TOVCOREAPPLICATION_H

#include <QtCore/QCoreApplication>

// Stand-in for the outside library's application class; adds nothing to QCoreApplication.
class TOVCoreApplication : public QCoreApplication
{
    Q_OBJECT

public:
    TOVCoreApplication(int &argc, char **argv);
    ~TOVCoreApplication() override;
};

#endif // TOVCOREAPPLICATION_TOVCOREAPPLICATION_H
