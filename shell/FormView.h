#pragma once

#include <QString>

#include <optional>

class QObject;

/// What TForm1 needs of its visible side: the window with its grid, toolbar and status bar. A run that shows
/// nothing keeps a HeadlessView, which only remembers; the window's view comes from the windowing library.
class FormView {
public:
    virtual ~FormView() = default;

    /// The window as a QObject, nullptr when there is none.
    virtual QObject* window() const = 0;
    virtual void show() = 0;
    /// As the window's close button: the save prompt applies.
    virtual void close() = 0;
    /// The end the program asks for itself: no save prompt.
    virtual void closeByProgram() = 0;
    /// Minimises the application once the current event is done.
    virtual void minimize() = 0;

    /// The grid's current row, in table coordinates.
    virtual int currentRow() const = 0;
    virtual void setCurrentRow(int row) = 0;
    virtual void setStatusPanel(int index, const QString& text) = 0;
    virtual int colWidth(int col) const = 0;
    virtual void setColWidth(int col, int width) = 0;
    /// The width of the column's widest text; nothing where text cannot be measured.
    virtual std::optional<int> columnTextWidth(int col) const = 0;

    /// The scheduler toggle, flipped by its click before the handler runs.
    virtual bool schedulerDown() const = 0;
    virtual void setSchedulerHint(const QString& hint) = 0;
    virtual void showHelpContents() = 0;
};

/// The view of a run without a window: remembers the row and the status panels, measures nothing, shows
/// nothing.
class HeadlessView : public FormView {
public:
    QObject* window() const override { return nullptr; }
    void show() override {}
    void close() override {}
    void closeByProgram() override {}
    void minimize() override {}

    int currentRow() const override { return m_row; }
    void setCurrentRow(int row) override { m_row = row; }
    void setStatusPanel(int, const QString&) override {}
    int colWidth(int) const override { return 0; }
    void setColWidth(int, int) override {}
    std::optional<int> columnTextWidth(int) const override { return std::nullopt; }

    bool schedulerDown() const override { return m_schedulerDown; }
    void setSchedulerHint(const QString&) override {}
    void showHelpContents() override {}

private:
    int m_row = 1;
    bool m_schedulerDown = true;
};
