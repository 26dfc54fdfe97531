#pragma once

#include "shell/FormView.h"

#include <memory>

class TForm1;
class TMainWindow;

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

    bool schedulerDown() const override;
    void setSchedulerHint(const QString& hint) override;
    void showHelpContents() override;

private:
    std::unique_ptr<TMainWindow> m_window;
};
