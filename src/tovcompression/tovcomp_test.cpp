// SPDX-License-Identifier: BSD-3-Clause
// Packs a small tree and three buffers, unpacks both archives again and compares the results.
// The functions share their archives, so they pass only when run together, in order.

#include <tovcompression/tovcomp_compress.h>
#include <tovcoreapplication/loggerhandler.h>
#include <tovcoreapplication/tovcoreapplication.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <QtTest/QtTest>

using TOV::Compress;

class tovcomp_test : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void testCompressFile();
    void testCompressMemory();
    void testUncompressFile();
    void testUncompressMemory();
    void cleanupTestCase();

private:
    QString subPathIn(const QString &name) const { return m_tempDirIn.path() + "/" + name; }
    QString subPathOut(const QString &name) const { return m_tempDirOut.path() + "/" + name; }
    void writeTestFile(const QString &name, const QByteArray &content) const;
    void checkContent(const QString &name, const QByteArray &content) const;

    QHash<QString, QByteArray> m_testFiles;
    QByteArray m_archiveData;
    QTemporaryFile m_tf;
    QTemporaryDir m_tempDirIn;
    QTemporaryDir m_tempDirOut;
};

void tovcomp_test::initTestCase()
{
    m_tempDirIn.setAutoRemove(true);
    m_tempDirOut.setAutoRemove(true);
    QVERIFY(m_tempDirIn.isValid());
    QVERIFY(m_tempDirOut.isValid());
    QVERIFY(m_tf.open());
    m_tf.setAutoRemove(true);

    m_testFiles.insert("1.txt", "111111111111111111111111");
    m_testFiles.insert("sub1/s1.txt", "222222222222222222222222");
    m_testFiles.insert("sub1/sub11/s11.txt", "333333333333333333333333");
    m_testFiles.insert("sub1/sub12/s12.txt", "444444444444444444444444");
    m_testFiles.insert("sub2/2.txt", "555555555555555555555555");
}

void tovcomp_test::testCompressFile()
{
    QDir dir(QString {});
    QVERIFY(dir.mkdir(subPathIn("sub1")));
    QVERIFY(dir.mkdir(subPathIn("sub1/sub11")));
    QVERIFY(dir.mkdir(subPathIn("sub1/sub12")));
    QVERIFY(dir.mkdir(subPathIn("sub2")));
    for (auto it = m_testFiles.cbegin(); it != m_testFiles.cend(); ++it)
        writeTestFile(it.key(), it.value());

    Compress c;
    c.compress(&m_tf, subPathIn(QString()), "out");
    QVERIFY(c.waitForFinished());
}

void tovcomp_test::testCompressMemory()
{
    QBuffer f(&m_archiveData);
    QVERIFY(f.open(QIODevice::WriteOnly));

    QList<Compress::FileInformations> memoryEntries;
    Compress::FileInformations fi;
    fi.inputFileName = "quax.txt";
    fi.data = "dumdidum\n";
    memoryEntries.append(fi);
    fi.inputFileName = "blub/quax.txt";
    fi.data = "dumdidum im Verzeichnis blub\n";
    memoryEntries.append(fi);
    fi.inputFileName = "blub/blub/quax2.txt";
    fi.data = "dumdidum im Verzeichnis blub/blub\n";
    memoryEntries.append(fi);

    Compress c;
    c.compress(&f, QString(), QList<Compress::FileInformations>(), memoryEntries, "blub");
    QVERIFY(c.waitForFinished());
    f.close();
}

void tovcomp_test::testUncompressFile()
{
    Compress c;
    m_tf.seek(0);
    c.uncompress(&m_tf, subPathOut(QString()));
    QVERIFY(c.waitForFinished());
    for (auto it = m_testFiles.cbegin(); it != m_testFiles.cend(); ++it)
        checkContent(it.key(), it.value());
}

void tovcomp_test::testUncompressMemory()
{
    QBuffer f(&m_archiveData);
    QVERIFY(f.open(QIODevice::ReadOnly));
    Compress c;
    c.uncompress(&f, subPathIn(QString()));
    QVERIFY(c.waitForFinished());
    f.close();

    QVERIFY(f.open(QIODevice::ReadOnly));
    c.uncompress(&f);
    QVERIFY(c.waitForFinished());
    const QList<Compress::FileInformations> fi1 = c.m_uncompressedFiles;
    QVERIFY(fi1.count() == 4);
    f.close();
}

void tovcomp_test::cleanupTestCase()
{
    m_tf.close();
    m_tempDirIn.remove();
    m_tempDirOut.remove();
}

void tovcomp_test::writeTestFile(const QString &name, const QByteArray &content) const
{
    QFile f(subPathIn(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write(content) == content.size());
    f.close();
}

void tovcomp_test::checkContent(const QString &name, const QByteArray &content) const
{
    QFile f(subPathOut("out/" + name));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
}

int main(int argc, char **argv)
{
    TOVCoreApplication app(argc, argv);
    [[maybe_unused]] const TOV::LoggerHandler logger = TOV::LoggerHandler::createLogger(
            QByteArray("tovcomp_test"), "log4cxx_tovcomp_test.props", false);
    int result;
    {
        tovcomp_test test;
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tovcomp_test.moc"
