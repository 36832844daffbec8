// SPDX-License-Identifier: BSD-3-Clause
#include <tovwidgets/pdfwidget.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>

class TestPDFWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { }
    void cleanupTestCase() { }
    void testConstruct();
};

void TestPDFWidget::testConstruct()
{
    TOV::PDFWidget w(nullptr);
    QVERIFY(w.numPages() >= 0);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    TestPDFWidget tc;
    QTest::setMainSourcePath(TOV_TEST_SOURCE_FILE, TOV_TEST_BUILD_DIR);
    return QTest::qExec(&tc, argc, argv);
}

#include "test_tovpdfwidget.moc"
