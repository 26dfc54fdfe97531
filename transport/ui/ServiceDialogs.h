#pragma once

#include "transport/ServiceUi.h"

#include <QPointer>
#include <QWidget>

/// The messaging service's dialogs as modal Qt windows over the given parent.
class ServiceDialogs : public mapi::ServiceUi {
public:
    explicit ServiceDialogs(QWidget* parent = nullptr);

    bool confirmSend(const mapi::SendPreview& preview) override;
    std::optional<std::size_t> chooseAddress(const std::string& name,
                                             const std::vector<std::string>& candidates) override;

private:
    QPointer<QWidget> m_parent;
};
