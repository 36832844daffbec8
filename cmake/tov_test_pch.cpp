// SPDX-License-Identifier: BSD-3-Clause
// The translation unit that builds the test programs' shared precompiled header.
