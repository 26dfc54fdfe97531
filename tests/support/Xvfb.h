#pragma once

#include <QProcess>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace testsupport {

/// A display for tests that need one: an Xvfb of its own on a free display number, started on first use and
/// stopped when the test program ends.
class Xvfb {
public:
    /// Why no display can be had here; nothing when one can.
    static std::optional<std::string> unavailableReason();
    /// The running server; starts it on first use. Throws std::runtime_error when it does not start.
    static Xvfb& instance();

    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    /// The DISPLAY value, ":<n>".
    QString display() const { return m_display; }

private:
    Xvfb() = default;
    void start();

    std::unique_ptr<QProcess> m_process;
    QString m_display;
};

} // namespace testsupport
