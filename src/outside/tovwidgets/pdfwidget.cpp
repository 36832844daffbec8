// SPDX-License-Identifier: BSD-3-Clause
#include "pdfwidget.h"

#include <QtPdf/QPdfDocument>
#include <QtPdfWidgets/QPdfView>
#include <QtWidgets/QVBoxLayout>

namespace TOV {

class PDFWidget::Private
{
public:
    explicit Private(PDFWidget *q)
        : m_view(new QPdfView(q))
        , m_document(new QPdfDocument(q))
    { }

    // Both are children of the widget, which deletes them in this order: the view goes before
    // the document it draws.
    QPdfView *m_view;
    QPdfDocument *m_document;
    QString m_errorString;
};

static QString loadErrorText(QPdfDocument::Error error, const QString &fileName)
{
    switch (error) {
    case QPdfDocument::Error::None:
        return QString();
    case QPdfDocument::Error::FileNotFound:
        return PDFWidget::tr("%1: file not found").arg(fileName);
    case QPdfDocument::Error::InvalidFileFormat:
        return PDFWidget::tr("%1: not a PDF document").arg(fileName);
    case QPdfDocument::Error::IncorrectPassword:
        return PDFWidget::tr("%1: the document is protected by a password").arg(fileName);
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return PDFWidget::tr("%1: unsupported security scheme").arg(fileName);
    case QPdfDocument::Error::DataNotYetAvailable:
    case QPdfDocument::Error::Unknown:
        break;
    }
    return PDFWidget::tr("%1: the document could not be read").arg(fileName);
}

PDFWidget::PDFWidget(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
    d->m_view->setPageMode(QPdfView::PageMode::MultiPage);
    d->m_view->setDocument(d->m_document);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(QMargins());
    layout->addWidget(d->m_view);
}

PDFWidget::~PDFWidget() = default;

bool PDFWidget::load(const QString &fileName)
{
    // QPdfDocument closes the old document before it opens the new one, even when that fails.
    const QPdfDocument::Error error = d->m_document->load(fileName);
    d->m_errorString = loadErrorText(error, fileName);
    return error == QPdfDocument::Error::None;
}

int PDFWidget::numPages() const
{
    return d->m_document->pageCount();
}

QString PDFWidget::errorString() const
{
    return d->m_errorString;
}

} // namespace TOV
