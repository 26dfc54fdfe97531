#pragma once

#include <QMainWindow>

#include <vector>

class QCloseEvent;
class QLabel;
class QPixmap;
class QToolButton;
class TemplateTable;
class TSortGrid;
class TSystray;
class THTMLhelpRouter;

/// The state icons, cut from the 64×16 picture of four 16×16 images.
class TImageList : public QObject {
    Q_OBJECT
public:
    explicit TImageList(QObject* parent = nullptr);
    void loadStrip(const QString& resource);
    int count() const { return static_cast<int>(m_images.size()); }
    const QPixmap& image(int index) const;

private:
    std::vector<QPixmap> m_images;
};

/// The main window Form1: toolbar panel, template grid, status bar, and its tray icon and help router. It tells
/// the form about clicks, closing and activation by its signals.
class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    /// The toolbar's buttons, by what they do.
    enum class ToolButton { Save, Exit, RemoveRow, AddRow, Send, Scheduler, Help, DiagnosticRead };
    Q_ENUM(ToolButton)

    explicit TMainWindow(TemplateTable& table, QWidget* parent = nullptr);
    ~TMainWindow() override;

    TSortGrid* StringGrid1 = nullptr;
    QLabel* statusPanels[2] = {nullptr, nullptr};
    QToolButton* SpeedButton5 = nullptr;
    TImageList* ilImages = nullptr;
    TSystray* Systray1 = nullptr;
    THTMLhelpRouter* HTMLhelpRouter1 = nullptr;

    /// The close comes from the program itself: no save prompt.
    void closeByProgram();

signals:
    void toolButtonClicked(TMainWindow::ToolButton button);
    /// The user closes the window; a receiver that ignores the event keeps it open.
    void closeRequested(QCloseEvent* event);
    /// The window became the active one.
    void activated();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QToolButton* addButton(QWidget* panel, const char* name, int left, int top, const QString& picture,
                           const QString& hint, bool visible, ToolButton which);

    bool m_closingByProgram = false;
};
