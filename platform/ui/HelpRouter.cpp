/*
 * Opens the help file with the desktop's handler, and keeps a count of instances so that a second
 * router cannot be built while one lives.
 */
#include "platform/ui/HelpRouter.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <stdexcept>

namespace {
int g_instances = 0;
}

THTMLhelpRouter::THTMLhelpRouter(QObject* parent) : QObject(parent) {
    // The check comes before the increment: a constructor that throws gets no destructor call, so
    // the count stays right.
    if (g_instances > 0) {
        throw std::runtime_error("Multiple instances of THTMLhelpRouter are not allowed");
    }
    ++g_instances;
}

THTMLhelpRouter::~THTMLhelpRouter() {
    --g_instances;
}

void THTMLhelpRouter::showContents() {
    for (const char* extension : {".chm", ".hlp"}) {
        const QFileInfo file(QDir::current(), Helpfile + QLatin1String(extension));
        if (file.isFile() && QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()))) {
            return;
        }
    }
}
