// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2decoder_p.h"
