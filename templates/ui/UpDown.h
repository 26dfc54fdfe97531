#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

/// A spinner of two arrow buttons beside an edit field that holds its number. Its position follows a number
/// written into the field, and an arrow writes the new position there. No wrap-around.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    TUpDown(QLineEdit* associate, int min, int max, int position, QWidget* parent = nullptr);

    int Position() const { return m_position; }
    void setPosition(int position);
    int Min() const { return m_min; }
    int Max() const { return m_max; }

    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow(const QString& text);

    QLineEdit* m_associate;
    QToolButton* m_up;
    QToolButton* m_down;
    int m_min;
    int m_max;
    int m_position;
};
