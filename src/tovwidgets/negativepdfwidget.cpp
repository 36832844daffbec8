// SPDX-License-Identifier: BSD-3-Clause
#include <tovwidgets/pdfwidget.h>

// A widget that reports a negative page count, so that the program's check is seen to fail.
namespace TOV {

class PDFWidget::Private
{
};

PDFWidget::PDFWidget(QWidget *parent)
    : QWidget(parent)
    , d(new Private)
{ }

PDFWidget::~PDFWidget() = default;

bool PDFWidget::load(const QString &)
{
    return false;
}

int PDFWidget::numPages() const
{
    return -1;
}

QString PDFWidget::errorString() const
{
    return QString();
}

} // namespace TOV
