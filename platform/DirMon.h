#pragma once

#include <QObject>

#include <memory>
#include <string>

/// Watches a directory tree for last-write changes on a worker thread of its own and reports them on the
/// thread that owns the monitor through DirChange. Changes that come faster than the owner takes them are
/// reported once: every change is followed by at least one DirChange that is emitted after it.
///
/// Nothing is lost silently. A directory that goes away (or is not there at the start) is said on standard error
/// once, looked for every second and watched again when it is back, which is said too; its going and its return
/// are changes. Where the system gives no watch at all (the limits fs.inotify.max_user_instances, or
/// max_user_watches for the directory itself), that is said and every second counts as a change.
class TDirMon : public QObject {
    Q_OBJECT
public:
    explicit TDirMon(QObject* parent = nullptr);
    ~TDirMon() override;

    const std::string& Directory() const { return m_directory; }
    void setDirectory(const std::string& directory);
    bool Nested() const { return m_nested; }
    void setNested(bool nested) { m_nested = nested; }
    bool Active() const;

    /// Starts watching Directory. Throws std::runtime_error when the system gives no thread or wake-up object.
    void Start();
    void Stop();

    /// How many directories the running worker watches; for measurements and tests.
    int watchCount() const;

signals:
    void DirChange();

private:
    class Worker;
    std::string m_directory;
    bool m_nested = true;
    std::unique_ptr<Worker> m_worker;
};
