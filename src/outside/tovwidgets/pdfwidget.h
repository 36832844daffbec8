// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVWIDGETS_PDFWIDGET_H
#define TOVWIDGETS_PDFWIDGET_H

#include <QtWidgets/QWidget>

#include <memory>

namespace TOV {

// Stand-in for the outside library's PDF viewer widget: shows one document, all pages scrolled.
class PDFWidget : public QWidget
{
    Q_OBJECT

public:
    //! Creates an empty viewer; it has no document and 0 pages until load() succeeds.
    explicit PDFWidget(QWidget *parent = nullptr);
    ~PDFWidget() override;

    /*!
        Opens the PDF file \a fileName and shows it. Returns false when the file is missing or
        not a readable PDF; errorString() then names the file and the cause. Any document shown
        before is closed first, so after a failure the widget is empty and numPages() is 0.
    */
    bool load(const QString &fileName);

    //! Number of pages of the document shown, 0 when there is none.
    int numPages() const;

    //! Why the last load() failed; empty after a successful one.
    QString errorString() const;

private:
    class Private;
    const std::unique_ptr<Private> d;

    Q_DISABLE_COPY_MOVE(PDFWidget)
};

} // namespace TOV

#endif // TOVWIDGETS_PDFWIDGET_H
