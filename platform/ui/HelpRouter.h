#pragma once

#include <QObject>
#include <QString>

/// Answers the program's request for help contents: the help file "<stem>.chm" from the working directory,
/// else "<stem>.hlp", opened with the desktop's handler for it. Failures end silently. Only one may exist.
class THTMLhelpRouter : public QObject {
    Q_OBJECT
public:
    explicit THTMLhelpRouter(QObject* parent = nullptr);
    ~THTMLhelpRouter() override;

    QString Helpfile = QStringLiteral("Zintaro");

    /// Help command 11, the help finder.
    void showContents();
};
