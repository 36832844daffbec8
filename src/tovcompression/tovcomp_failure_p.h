// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_FAILURE_P_H
#define TOVCOMPRESSION_TOVCOMP_FAILURE_P_H

#include <tovcompression/tovcomp_failure.h>

#include <cerrno>

namespace TOV {

//! The kind of failure a system error number stands for.
inline Failure::Kind failureKindOfError(int error)
{
    switch (error) {
    case 0:
        return Failure::None;
    case ENOENT:
        return Failure::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return Failure::Permission;
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
        return Failure::Exists;
    case ENOTDIR:
        return Failure::NotADirectory;
    case ENOSPC:
    case EDQUOT:
        return Failure::NoSpace;
    case ENAMETOOLONG:
        return Failure::TooLong;
    case EFBIG:
        return Failure::TooLarge;
    case ENOMEM:
        return Failure::OutOfMemory;
    default:
        return Failure::SystemError;
    }
}

//! A failure of \a kind while doing \a operation, with its text.
inline Failure makeFailure(Failure::Kind kind, Failure::Operation operation, const QString &text)
{
    Failure failure;
    failure.kind = kind;
    failure.operation = operation;
    failure.text = text;
    return failure;
}

//! A failure the system reported with \a error while doing \a operation on \a path.
inline Failure systemFailure(int error, Failure::Operation operation, const QString &path,
                             const QString &text)
{
    Failure failure = makeFailure(failureKindOfError(error), operation, text);
    if (failure.kind == Failure::None)
        failure.kind = Failure::SystemError;
    failure.systemError = error;
    failure.path = path;
    return failure;
}

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_FAILURE_P_H
