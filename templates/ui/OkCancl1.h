#pragma once

#include <QDialog>

class QFrame;
class QPushButton;

/// The general OK/Cancel dialog that the program's dialogs derive from: a frame that cannot be resized, a
/// bevel, "OK" as the default button and "Abbrechen" as the cancel button (Escape). Centred on the screen.
class TOKBottomDlg : public QDialog {
    Q_OBJECT
public:
    explicit TOKBottomDlg(QWidget* parent = nullptr);

    QFrame* Bevel1 = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    /// The client area keeps this size; the user cannot resize it.
    void setClientSize(int width, int height);

protected:
    void showEvent(QShowEvent* event) override;
};
