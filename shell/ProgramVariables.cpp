/*
 * Defines the shared references and releases them one by one, so that an exception from one
 * release does not keep the next from being tried.
 */
#include "shell/ProgramVariables.h"

#include <exception>

mapi::Ref<mapi::Session> SendSession;
mapi::Ref<mapi::Session> MonitorSession;
mapi::Ref<mapi::Message> LastMessage;
mapi::Ref<mapi::AddressEntry> LastSender;

void clearProgramVariables() {
    std::exception_ptr first;
    auto clear = [&first](auto& ref) {
        try {
            ref.release();
        } catch (...) {
            // A later exception is dropped in favour of the first.
            if (!first) {
                first = std::current_exception();
            }
        }
    };
    clear(LastSender);
    clear(LastMessage);
    clear(MonitorSession);
    clear(SendSession);
    if (first) {
        std::rethrow_exception(first);
    }
}
