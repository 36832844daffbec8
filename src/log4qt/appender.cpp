#include <log4qt/appender.h>

namespace Log4Qt {

Appender::Appender(QObject *parent)
    : QObject(parent)
{ }

Appender::~Appender() = default;

} // namespace Log4Qt
