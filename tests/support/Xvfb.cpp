/*
 * Runs one Xvfb child process for the whole test program. The first instance() call starts it and
 * blocks until it has reported its display number, later calls return the same server, and the
 * static's destructor terminates it, with a kill after five seconds.
 */
#include "support/Xvfb.h"

#include <QStandardPaths>

#include <stdexcept>

namespace testsupport {

std::optional<std::string> Xvfb::unavailableReason() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        return "Xvfb is not installed";
    }
    return std::nullopt;
}

Xvfb& Xvfb::instance() {
    static std::unique_ptr<Xvfb> server = [] {
        // The constructor is private, so std::make_unique could not call it; the lambda sits
        // inside a member function and may.
        std::unique_ptr<Xvfb> started(new Xvfb);
        started->start();
        return started;
    }();
    return *server;
}

void Xvfb::start() {
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // The server picks a free display itself and names it on standard output once it accepts connections.
    m_process->start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_process->waitForStarted(10000)) {
        throw std::runtime_error("Xvfb did not start");
    }
    QByteArray number;
    // One read may bring part of the number, so pieces are joined until the newline arrives; ten
    // silent seconds or the server's exit end the wait.
    while (!number.endsWith('\n') && m_process->waitForReadyRead(10000)) {
        number += m_process->readAllStandardOutput();
    }
    if (!number.endsWith('\n')) {
        throw std::runtime_error("Xvfb named no display: " + m_process->readAllStandardError().toStdString());
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

Xvfb::~Xvfb() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }
}

} // namespace testsupport
