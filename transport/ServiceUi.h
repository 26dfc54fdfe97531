#pragma once

#include <optional>
#include <string>
#include <vector>

// The few dialogs the messaging service itself shows. The widget layer installs its own; without one the
// service writes what it would show to standard error and takes the default answer.
namespace mapi {

struct SendPreview {
    std::string recipients; // Windows-1252, "; "-separated
    std::string subject;
    std::string text;
};

class ServiceUi {
public:
    virtual ~ServiceUi() = default;
    /// "Senden" gives true, "Abbrechen" false.
    virtual bool confirmSend(const SendPreview& preview) = 0;
    /// Index of the chosen candidate, nothing when the user cancels.
    virtual std::optional<std::size_t> chooseAddress(const std::string& name,
                                                     const std::vector<std::string>& candidates) = 0;
};

/// The installed dialogs; never null.
ServiceUi& serviceUi();
/// Installs dialogs (nullptr restores the standard-error default); returns the previous ones.
ServiceUi* setServiceUi(ServiceUi* ui);

} // namespace mapi
