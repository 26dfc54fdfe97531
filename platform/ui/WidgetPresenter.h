#pragma once

#include "platform/Dialogs.h"

/// The program's message boxes as modal QMessageBoxes: "OK", "&Ja" "&Nein" "Abbrechen" for a confirmation, or
/// "&Ja" "&Nein" without an icon for a question.
class WidgetPresenter : public dialogs::Presenter {
public:
    dialogs::Answer show(const dialogs::Box& box) override;
};
