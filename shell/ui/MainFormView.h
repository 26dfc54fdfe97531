#pragma once

#include "shell/FormView.h"

#include <memory>

class QRect;
class TemplateTable;
class TForm1;
class TMainWindow;
class TOKHelpBottomDlg;

/// The form's view as the main window: the window's signals run the form's handlers, each guarded so a
/// failure ends only its event in the standard error box.
class MainFormView : public FormView {
public:
    explicit MainFormView(TForm1& form);
    ~MainFormView() override;

    QObject* window() const override;
    void show() override;
    void close() override;
    void closeByProgram() override;
    void minimize() override;

    int currentRow() const override;
    void setCurrentRow(int row) override;
    void setStatusPanel(int index, const QString& text) override;
    int colWidth(int col) const override;
    void setColWidth(int col, int width) override;
    std::optional<int> columnTextWidth(int col) const override;
    QPoint mouseCoord(int x, int y) const override;
    void setDefaultDrawing(bool on) override;
    std::optional<std::string> editCycle(const std::string& text) override;

    bool schedulerDown() const override;
    void setSchedulerHint(const QString& hint) override;
    void showHelpContents() override;

    /// The grid's drawing handler: column 0 shows the no-entry sign of a disabled template instead of its text.
    void StringGrid1DrawCell(int col, int row, const QRect& rect);

private:
    void connectGrid(TForm1& form);

    TemplateTable& m_table;
    std::unique_ptr<TMainWindow> m_window;
    // Created for the first "Zyklus" cell and kept for the next ones.
    std::unique_ptr<TOKHelpBottomDlg> m_cycleDialog;
};
