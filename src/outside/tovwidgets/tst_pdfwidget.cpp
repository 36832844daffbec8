// SPDX-License-Identifier: BSD-3-Clause
#include <tovwidgets/pdfwidget.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtTest/QTest>

class tst_PDFWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void load_data();
    void load();

private:
    QTemporaryDir m_dir;
    QString m_threePages;
    QString m_notPdf;
};

void tst_PDFWidget::initTestCase()
{
    QVERIFY(m_dir.isValid());

    m_threePages = m_dir.filePath(QStringLiteral("three.pdf"));
    QPdfWriter writer(m_threePages);
    QPainter painter(&writer);
    for (int page = 1; page <= 3; ++page) {
        if (page > 1)
            QVERIFY(writer.newPage());
        // A mark per page; no text, so no font is needed.
        painter.drawRect(100 * page, 100, 500, 500);
    }
    QVERIFY(painter.end());

    m_notPdf = m_dir.filePath(QStringLiteral("notes.pdf"));
    QFile file(m_notPdf);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("plain text with a PDF name\n") > 0);
}

void tst_PDFWidget::load_data()
{
    QTest::addColumn<bool>("loadGoodFirst");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("pages");

    const QString missing = m_dir.filePath(QStringLiteral("missing.pdf"));
    QTest::newRow("three pages") << false << m_threePages << true << 3;
    QTest::newRow("not a PDF") << false << m_notPdf << false << 0;
    QTest::newRow("not a PDF after a good document") << true << m_notPdf << false << 0;
    QTest::newRow("missing file after a good document") << true << missing << false << 0;
}

void tst_PDFWidget::load()
{
    QFETCH(bool, loadGoodFirst);
    QFETCH(QString, fileName);
    QFETCH(bool, loaded);
    QFETCH(int, pages);

    TOV::PDFWidget w;
    QCOMPARE(w.numPages(), 0);
    if (loadGoodFirst) {
        QVERIFY2(w.load(m_threePages), qPrintable(w.errorString()));
        QCOMPARE(w.numPages(), 3);
    }

    QCOMPARE(w.load(fileName), loaded);
    QCOMPARE(w.numPages(), pages);
    // A failure names the file; a success leaves no stale text behind.
    if (loaded)
        QVERIFY(w.errorString().isEmpty());
    else
        QVERIFY2(w.errorString().contains(fileName), qPrintable(w.errorString()));
}

QTEST_MAIN(tst_PDFWidget)
#include "tst_pdfwidget.moc"
