// SPDX-License-Identifier: BSD-3-Clause
#include "tovcoreapplication.h"

TOVCoreApplication::TOVCoreApplication(int &argc, char **argv)
    : QCoreApplication(argc, argv)
{ }

TOVCoreApplication::~TOVCoreApplication() = default;
