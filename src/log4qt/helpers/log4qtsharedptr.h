// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_LOG4QTSHAREDPTR_H
#define LOG4QT_HELPERS_LOG4QTSHAREDPTR_H

#include <log4qt/log4qtshared.h>

#include <QSharedPointer>

#include <cstddef>
#include <type_traits>
#include <utility>

class QObject;

namespace Log4Qt {

/*!
 * Releases an appender, layout or filter whose last shared owner let go. An appender is
 * closed at once, so that its buffered text is written and its file let go whatever thread
 * drops it. The object itself is deleted at once when it lives in the calling thread, and
 * otherwise by deleteLater() in its own thread.
 */
LOG4QT_EXPORT void releaseSharedObject(QObject *object);

/*!
 * The shared pointer of appenders, layouts and filters: a QSharedPointer that also takes a
 * raw pointer implicitly, so that logger->addAppender(new ConsoleAppender(...)) hands the
 * new object over. An object handed over as a raw pointer a second time (one layout for two
 * appenders, one appender for two loggers) joins the owners it has already: appenders,
 * layouts and filters know them (QEnableSharedFromThis). A new owner releases the object by
 * releaseSharedObject(); a QSharedPointer converted to it keeps its own deleter.
 */
template <typename T>
class Log4QtSharedPtr : public QSharedPointer<T>
{
    template <typename X>
    using IfCompatible = std::enable_if_t<std::is_convertible_v<X *, T *>, bool>;

public:
    Log4QtSharedPtr() noexcept = default;
    Log4QtSharedPtr(std::nullptr_t) noexcept { }

    template <typename X, IfCompatible<X> = true>
    Log4QtSharedPtr(X *object)
    {
        // Null stays null: a QSharedPointer with a deleter would be made for it.
        if (!object)
            return;
        if constexpr (std::is_base_of_v<QEnableSharedFromThis<T>, T>) {
            if (QSharedPointer<T> owners = static_cast<T *>(object)->sharedFromThis()) {
                QSharedPointer<T>::swap(owners);
                return;
            }
        }
        QSharedPointer<T>(object, &releaseSharedObject).swap(*this);
    }

    template <typename X, IfCompatible<X> = true>
    Log4QtSharedPtr(const QSharedPointer<X> &other) noexcept
        : QSharedPointer<T>(other)
    { }

    template <typename X, IfCompatible<X> = true>
    Log4QtSharedPtr(QSharedPointer<X> &&other) noexcept
        : QSharedPointer<T>(std::move(other))
    { }

    //! Lets go of the object; the raw-pointer form takes \a object over as the constructor does.
    void reset() noexcept { QSharedPointer<T>::reset(); }
    template <typename X, IfCompatible<X> = true>
    void reset(X *object)
    {
        Log4QtSharedPtr(object).swap(*this);
    }
};

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_LOG4QTSHAREDPTR_H
