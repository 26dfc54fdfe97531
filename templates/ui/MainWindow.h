#pragma once

#include <QMainWindow>

#include <vector>

class QLabel;
class QPixmap;
class QToolButton;
class TForm1;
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

/// The main window Form1: toolbar panel, template grid, status bar, and its tray icon and help router.
class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainWindow(TForm1& form);
    ~TMainWindow() override;

    TSortGrid* StringGrid1 = nullptr;
    QLabel* statusPanels[2] = {nullptr, nullptr};
    QToolButton* SpeedButton5 = nullptr;
    TImageList* ilImages = nullptr;
    TSystray* Systray1 = nullptr;
    THTMLhelpRouter* HTMLhelpRouter1 = nullptr;

    /// The close comes from the program itself: no save prompt.
    void closeByProgram();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    using Handler = void (TForm1::*)();
    QToolButton* addButton(QWidget* panel, const char* name, int left, int top, const QString& picture,
                           const QString& hint, bool visible, Handler handler);

    TForm1& m_form;
    bool m_closingByProgram = false;
};
