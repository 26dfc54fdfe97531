/*
 * Keeps a number in step between two arrow buttons and an edit field. Arrow clicks go through
 * setPosition, which clamps and writes the field; edits come back through follow, which updates
 * only the position. Because follow never writes text, the two cannot call each other endlessly.
 */
#include "templates/ui/UpDown.h"

#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

TUpDown::TUpDown(QLineEdit* associate, int min, int max, int position, QWidget* parent)
    : QWidget(parent), m_associate(associate), m_up(new QToolButton(this)), m_down(new QToolButton(this)), m_min(min),
      m_max(max), m_position(std::clamp(position, min, max)) {
    for (QToolButton* button : {m_up, m_down}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIconSize(QSize(7, 4));
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    connect(m_up, &QToolButton::clicked, this, [this] { setPosition(m_position + 1); });
    connect(m_down, &QToolButton::clicked, this, [this] { setPosition(m_position - 1); });
    if (m_associate != nullptr) {
        connect(m_associate, &QLineEdit::textChanged, this, &TUpDown::follow);
    }
}

void TUpDown::setPosition(int position) {
    m_position = std::clamp(position, m_min, m_max);
    if (m_associate != nullptr) {
        m_associate->setText(QString::number(m_position));
    }
}

void TUpDown::follow(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (ok) {
        // The field keeps what was typed: with a maximum of 1000, "5000" sets the position to
        // 1000, and the down arrow then writes 999.
        m_position = std::clamp(value, m_min, m_max);
    }
}

void TUpDown::resizeEvent(QResizeEvent*) {
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}
