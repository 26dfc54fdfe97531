#pragma once

#include "platform/Dialogs.h"

/// The program's message boxes as modal QMessageBoxes: "OK", or "&Ja" "&Nein" "Abbrechen" for a confirmation.
class WidgetPresenter : public dialogs::Presenter {
public:
    dialogs::Answer show(const dialogs::Box& box) override;
};
