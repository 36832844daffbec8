// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOV_TESTS_SHARDEDTEST_H
#define TOV_TESTS_SHARDEDTEST_H

// A Qt Test main() that can run a share of a long test program, so that CTest runs the shares
// side by side. With TOV_TEST_SHARD=k/n (1 <= k <= n) in the environment and no function named
// on the command line, it runs the k-th of n shares of the test functions, dealt in turn in
// declaration order: every function runs in exactly one share, including one added later.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QMetaMethod>
#include <QtCore/QStringList>
#include <QtTest/QTest>

#include <cstdio>

namespace TestSupport {

inline int shardedTestMain(QObject *test, int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString shard = qEnvironmentVariable("TOV_TEST_SHARD");
    // Anything but an option (a function's name, an option's value) runs as Qt Test would.
    bool namesFunctions = false;
    for (int i = 1; i < arguments.size(); ++i)
        namesFunctions = namesFunctions || !arguments.at(i).startsWith(u'-');
    if (shard.isEmpty() || namesFunctions)
        return QTest::qExec(test, arguments);

    bool kOk = false;
    bool nOk = false;
    const int k = shard.section(u'/', 0, 0).toInt(&kOk);
    const int n = shard.section(u'/', 1).toInt(&nOk);
    if (!kOk || !nOk || n < 1 || k < 1 || k > n) {
        std::fprintf(stderr, "TOV_TEST_SHARD=%s: expected k/n with 1 <= k <= n\n",
                     qPrintable(shard));
        return 2;
    }
    const QMetaObject *meta = test->metaObject();
    int index = 0;
    QStringList functions;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private
            || method.parameterCount() != 0)
            continue;
        const QByteArray name = method.name();
        if (name == "initTestCase" || name == "cleanupTestCase" || name == "init"
            || name == "cleanup" || name.endsWith("_data"))
            continue;
        if (index++ % n == k - 1)
            functions << QString::fromLatin1(name);
    }
    if (functions.isEmpty()) // Qt Test would run them all
        return 0;
    return QTest::qExec(test, arguments + functions);
}

} // namespace TestSupport

// QTEST_GUILESS_MAIN with shares.
#define TOV_SHARDED_GUILESS_MAIN(TestObject)                                                   \
    int main(int argc, char *argv[])                                                           \
    {                                                                                          \
        QTest::Internal::callInitMain<TestObject>();                                           \
        QTEST_QAPP_SETUP(QCoreApplication)                                                     \
        TestObject tc;                                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                                             \
        return TestSupport::shardedTestMain(&tc, argc, argv);                                  \
    }

#endif // TOV_TESTS_SHARDEDTEST_H
