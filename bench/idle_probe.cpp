// Preloaded into korvalo (LD_PRELOAD): once the event loop has run, the first time it is about to wait for
// events the start-up is over, and the process ends at once, so its run time is the start-up time.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

namespace {

void armIdleExit() {
    // Posted, so it runs on the loop's first pass, after everything the constructor queued.
    QTimer::singleShot(0, [] {
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                         [] { ::_exit(0); });
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(armIdleExit)
